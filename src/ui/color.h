#pragma once
// Colours of the window: 8-bit RGBA with premultiplied alpha. Dear ImGui blends straight alpha,
// so a colour is converted once, where a shape is added (to_imgui).

#include <cstdint>

namespace ombrel {

struct Color {
  std::uint8_t r = 0;  // premultiplied by a
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  // #RRGGBB, fully opaque.
  static constexpr Color opaque(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
  }
  static constexpr Color premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                       std::uint8_t a) {
    return {r, g, b, a};
  }
  static constexpr Color black(std::uint8_t alpha) { return {0, 0, 0, alpha}; }
  static constexpr Color transparent() { return {0, 0, 0, 0}; }
  // An sRGB colour at alpha `alpha`, premultiplied in linear light (what a gamma-correct
  // renderer does), then stored back in sRGB.
  [[nodiscard]] static Color from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                               std::uint8_t alpha);

  // Straight-alpha IM_COL32 value for Dear ImGui; channels that premultiplication pushed above
  // the alpha are clamped.
  [[nodiscard]] std::uint32_t to_imgui() const;
  // The same with the alpha forced to 0 (the invisible end of a fade keeps this colour's hue).
  [[nodiscard]] std::uint32_t to_imgui_transparent() const;

  constexpr bool operator==(const Color&) const = default;
};

}  // namespace ombrel
