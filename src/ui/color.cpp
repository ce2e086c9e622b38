/*
 * Converts colours between premultiplied sRGB bytes and the packed straight-alpha values Dear
 * ImGui takes. Premultiplying goes through linear light, while the way back divides the stored
 * bytes directly by alpha.
 */
#include "ui/color.h"

#include <algorithm>
#include <cmath>

namespace ombrel {
namespace {

float linear_from_srgb(std::uint8_t value) {
  const float c = static_cast<float>(value) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t srgb_from_linear(float linear) {
  const float c =
      linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  // Adding 0.5 rounds to nearest, as the cast truncates; the clamp keeps the value within a byte.
  return static_cast<std::uint8_t>(std::clamp(c * 255.0f + 0.5f, 0.0f, 255.0f));
}

std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (a << 24) | (b << 16) | (g << 8) | r;  // IM_COL32 layout
}

std::uint32_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  const std::uint32_t straight = (channel * 255u + alpha / 2u) / alpha;
  // Linear premultiplication can leave a channel above its alpha: white at alpha 128 is stored as
  // 188, which would divide out to 375.
  return std::min<std::uint32_t>(straight, 255u);
}

}  // namespace

Color Color::from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
  const float a = static_cast<float>(alpha) / 255.0f;
  return {srgb_from_linear(linear_from_srgb(r) * a), srgb_from_linear(linear_from_srgb(g) * a),
          srgb_from_linear(linear_from_srgb(b) * a), alpha};
}

std::uint32_t Color::to_imgui() const {
  return pack(unpremultiply(r, a), unpremultiply(g, a), unpremultiply(b, a), a);
}

std::uint32_t Color::to_imgui_transparent() const {
  return to_imgui() & 0x00FFFFFFu;
}

}  // namespace ombrel
