#pragma once
// The launcher's look: the palette, the embedded faces and the visual style.

#include <span>

#include "shell/window.h"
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

// Bakes the two faces at every baked size (at `pixel_density` pixels per point, drawn at their
// logical size) into an atlas of their own, held by `fonts`. Needs no Dear ImGui context, and
// must not run beside a thread that uses one: it may run while the window is being opened.
void bake_fonts(FontLibrary& fonts, float pixel_density);

// Once, with the current Dear ImGui context, before the first frame: bakes the fonts unless
// `fonts` holds an atlas baked at `pixel_density`, makes that atlas the context's (which frees it
// with itself), body 15 the default font of the toolkit's widgets, and installs the dark style
// with the launcher's colours.
void apply_theme(FontLibrary& fonts, float pixel_density);

// After apply_theme: the context's font atlas goes to the GPU as one channel, and its pixels
// leave the CPU.
void upload_font_atlas(CreationContext& context);

}  // namespace ombrel
