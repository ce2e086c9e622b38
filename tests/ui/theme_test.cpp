#include "ui/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {
namespace {

// Records what app creation hands to the GPU.
class RecordingContext final : public CreationContext {
 public:
  struct Upload {
    int width;
    int height;
    std::vector<std::uint8_t> alpha;
  };

  [[nodiscard]] float pixel_density() const override { return 1.0f; }
  void set_zoom(float /*zoom*/) override {}
  std::optional<TextureId> upload_texture(const std::string& /*name*/, const Image& /*image*/,
                                          bool /*linear_filter*/) override {
    return std::nullopt;
  }
  std::optional<TextureId> upload_alpha_texture(const std::string& /*name*/, int width, int height,
                                                const std::uint8_t* alpha) override {
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    uploads.push_back({width, height, std::vector<std::uint8_t>(alpha, alpha + size)});
    return TextureId{7};
  }

  std::vector<Upload> uploads;
};

class ThemeTest : public ::testing::Test {
 protected:
  ThemeTest() : context_(ImGui::CreateContext()) {}
  ~ThemeTest() override { ImGui::DestroyContext(context_); }
  ThemeTest(const ThemeTest&) = delete;
  ThemeTest& operator=(const ThemeTest&) = delete;

 private:
  ImGuiContext* context_;
};

int glyph_width(const FontLibrary& fonts, FontSpec spec, ImWchar c) {
  const ImFontGlyph* glyph = fonts.find(spec)->FindGlyph(c);
  return glyph ? static_cast<int>(glyph->X1 - glyph->X0) : -1;
}

// Fonts baked before any context exists (as while the window opens) become the context's atlas
// as they are; baked at another density than the window's, they are baked again at the window's.
TEST(ThemeBakeTest, FontsBakedWithoutAContextServeTheContextAtTheirDensityOnly) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  FontLibrary fonts;
  bake_fonts(fonts, 1.0f);
  ASSERT_TRUE(fonts.atlas);
  ImFontAtlas* baked = fonts.atlas.get();
  const int width_at_1 = glyph_width(fonts, {Family::Title, 66}, 'M');
  ASSERT_GT(width_at_1, 0);

  ImGuiContext* context = ImGui::CreateContext();
  apply_theme(fonts, 1.0f);
  EXPECT_EQ(ImGui::GetIO().Fonts, baked);  // not baked a second time
  EXPECT_FALSE(fonts.atlas);               // the context owns it now
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.find({Family::Body, 15}));

  apply_theme(fonts, 2.0f);
  EXPECT_EQ(fonts.density, 2.0f);
  EXPECT_EQ(ImGui::GetIO().Fonts, fonts.find({Family::Title, 66})->ContainerAtlas);
  // Twice the pixels per point: about twice as wide (each size rounds to whole pixels).
  EXPECT_NEAR(glyph_width(fonts, {Family::Title, 66}, 'M'), 2 * width_at_1, 2);
  ImGui::DestroyContext(context);  // frees the atlas; the font bytes are the program's
}

TEST_F(ThemeTest, AtlasGoesUpAsOneChannelAndLeavesTheCpu) {
  FontLibrary fonts;
  apply_theme(fonts, 1.0f);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  const std::vector<std::uint8_t> expected(
      pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));

  RecordingContext context;
  upload_font_atlas(context);
  ASSERT_EQ(context.uploads.size(), 1u);
  EXPECT_EQ(context.uploads[0].width, width);
  EXPECT_EQ(context.uploads[0].height, height);
  EXPECT_TRUE(context.uploads[0].alpha == expected);
  EXPECT_EQ(atlas.TexID, reinterpret_cast<ImTextureID>(TextureId{7}));
  EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
  EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
  EXPECT_TRUE(atlas.IsBuilt());  // the toolkit still takes it as ready for frames
}

}  // namespace
}  // namespace ombrel
