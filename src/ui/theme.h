#pragma once
// The launcher's look: the palette, the embedded faces and the visual style.

#include <span>

#include "ui/color.h"
#include "ui/fonts.h"

namespace ombrel {

inline constexpr Color INK = Color::opaque(0x0F0C0A);
inline constexpr Color BRONZE = Color::opaque(0x6B5531);
inline constexpr Color GOLD = Color::opaque(0xC9A35C);
inline constexpr Color GOLD_LIGHT = Color::opaque(0xE3C27A);
inline constexpr Color GOLD_PALE = Color::opaque(0xF0D79A);
inline constexpr Color PARCHMENT = Color::opaque(0xE9DCC3);
inline constexpr Color PARCHMENT_MUTED = Color::opaque(0xA99B84);
inline constexpr Color ERROR_RED = Color::opaque(0xF06B61);

// Every family and size the screens draw; each is baked into the atlas at the pixel density.
// Sizes not listed fall back to the nearest baked one (slightly soft).
[[nodiscard]] std::span<const FontSpec> baked_font_specs();

// Once, with the current Dear ImGui context, before its font atlas is first uploaded: registers
// the two faces at every baked size (at `pixel_density` pixels per point, drawn at their logical
// size), builds the atlas, makes body 15 the default font of the toolkit's widgets, and installs
// the dark style with the launcher's colours. Fills `fonts`.
void apply_theme(FontLibrary& fonts, float pixel_density);

}  // namespace ombrel
