#include "ui/theme.h"

#include <imgui.h>

#include <array>
#include <cstdio>

#include "ui/embedded_fonts.h"
#include "ui/text_layout.h"

namespace ombrel {
namespace {

// Latin-1 and the punctuation the screens and the release texts use.
constexpr std::array<ImWchar, 17> GLYPH_RANGES = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement
    0x0152, 0x0153,  // Œ œ
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A,  // per mille, primes, angle quotes
    0x20AC, 0x20AC,  // euro
    0x2122, 0x2122,  // trade mark
    0x2190, 0x2193,  // arrows
    0,
};

constexpr std::array<FontSpec, 15> BAKED = {{
    {Family::Title, 66},  // wordmark
    {Family::Title, 20},  // "ONLINE"
    {Family::Title, 18},  // panel headings
    {Family::Title, 17},  // status title
    {Family::Title, 16},  // Retry
    {Family::Title, 14},  // Browse…
    {Family::Title, 26},  // Install
    {Family::Title, 28},  // Play
    {Family::Body, 12},   // version line, notice
    {Family::Body, 13.5f},
    {Family::Body, 14},
    {Family::Body, 14.5f},
    {Family::Body, 15},  // the toolkit's widgets, checkbox labels, placeholders
    {Family::Body, 15.5f},
    {Family::Body, 16},  // tagline
}};

ImVec4 to_vec4(Color color) {
  const std::uint32_t packed = color.to_imgui();
  return ImGui::ColorConvertU32ToFloat4(packed);
}

ImFontConfig face_config(const unsigned char* data, std::size_t size, float pixels, bool merge,
                         const char* name, float points) {
  ImFontConfig config;
  // Marked as the atlas's so that it reads the bytes in place instead of copying them for every
  // size; bake_fonts takes them back before the atlas could free them.
  config.FontData = const_cast<unsigned char*>(data);
  config.FontDataSize = static_cast<int>(size);
  config.FontDataOwnedByAtlas = true;
  config.FontNo = 0;
  config.SizePixels = pixels;
  config.GlyphRanges = GLYPH_RANGES.data();
  config.MergeMode = merge;
  // Small text is rasterised at sub-pixel offsets so it can sit at its exact pen positions; big
  // text is sharp enough snapped to whole pixels.
  config.OversampleH = pixels < 40 ? 3 : 1;
  config.OversampleV = 1;
  std::snprintf(config.Name, sizeof config.Name, "%s %g", name, static_cast<double>(points));
  return config;
}

void install_style() {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  ImVec4* colors = style.Colors;
  const ImVec4 extreme = to_vec4(Color::black(90));
  // Idle widgets: the scroll handle at rest (its fill and stroke are both bronze), buttons.
  colors[ImGuiCol_ScrollbarGrab] = to_vec4(BRONZE);
  colors[ImGuiCol_Button] = to_vec4(BRONZE);
  // Hovered and pressed widgets.
  colors[ImGuiCol_ScrollbarGrabHovered] = to_vec4(GOLD);
  colors[ImGuiCol_ButtonHovered] = to_vec4(GOLD);
  colors[ImGuiCol_HeaderHovered] = to_vec4(GOLD);
  colors[ImGuiCol_ScrollbarGrabActive] = to_vec4(GOLD_LIGHT);
  colors[ImGuiCol_ButtonActive] = to_vec4(GOLD_LIGHT);
  colors[ImGuiCol_HeaderActive] = to_vec4(GOLD_LIGHT);
  // Selected text.
  colors[ImGuiCol_TextSelectedBg] = to_vec4(GOLD);
  // The extreme background: text fields and scroll tracks.
  colors[ImGuiCol_FrameBg] = extreme;
  colors[ImGuiCol_FrameBgHovered] = extreme;
  colors[ImGuiCol_FrameBgActive] = extreme;
  colors[ImGuiCol_ScrollbarBg] = extreme;
  // Panels.
  colors[ImGuiCol_WindowBg] = to_vec4(INK);

  ImGuiStyle& current = ImGui::GetStyle();
  std::copy(std::begin(style.Colors), std::end(style.Colors), std::begin(current.Colors));
  current.FrameRounding = 2.0f;
  current.ScrollbarSize = 8.0f;
  current.ScrollbarRounding = 4.0f;
  current.GrabRounding = 2.0f;
}

}  // namespace

std::span<const FontSpec> baked_font_specs() {
  return BAKED;
}

void bake_fonts(FontLibrary& fonts, float pixel_density) {
  AtlasOwner owner(IM_NEW(ImFontAtlas));
  ImFontAtlas& atlas = *owner;
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  const float density = pixel_density > 0 ? pixel_density : 1.0f;
  fonts.layouts().clear();
  fonts.faces.clear();
  fonts.density = density;
  for (const FontSpec& spec : BAKED) {
    const float pixels = spec.size * density;
    ImFont* font = nullptr;
    if (spec.family == Family::Title) {
      ImFontConfig title = face_config(assets::font_title, assets::font_title_size, pixels, false,
                                       "title", spec.size);
      font = atlas.AddFont(&title);
      // Cinzel's missing characters come from the body face; the builder keeps the glyphs a
      // font already has, so the merge only fills gaps.
      ImFontConfig fallback = face_config(assets::font_body, assets::font_body_size, pixels, true,
                                          "title+body", spec.size);
      atlas.AddFont(&fallback);
    } else {
      ImFontConfig body =
          face_config(assets::font_body, assets::font_body_size, pixels, false, "body", spec.size);
      font = atlas.AddFont(&body);
    }
    // The toolkit's own widgets draw at FontSize × Scale: the logical size.
    font->Scale = 1.0f / density;
    fonts.faces.push_back({spec.family, spec.size, font});
  }
  atlas.Build();
  // The font bytes are program data: the atlas must never free them (it would on Clear).
  for (ImFontConfig& config : atlas.ConfigData) config.FontData = nullptr;
  fonts.atlas = std::move(owner);
}

void apply_theme(FontLibrary& fonts, float pixel_density) {
  const float density = pixel_density > 0 ? pixel_density : 1.0f;
  if (!fonts.atlas || fonts.density != density) bake_fonts(fonts, density);
  ImGuiIO& io = ImGui::GetIO();
  // The context made an empty atlas of its own and frees whichever io.Fonts holds.
  IM_DELETE(io.Fonts);
  io.Fonts = fonts.atlas.release();
  io.FontDefault = fonts.find({Family::Body, 15});

  install_style();
}

void upload_font_atlas(CreationContext& context) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  if (const std::optional<TextureId> texture =
          context.upload_alpha_texture("fonts", width, height, pixels)) {
    atlas.SetTexID(reinterpret_cast<ImTextureID>(*texture));
  }
  atlas.ClearTexData();
}

}  // namespace ombrel
