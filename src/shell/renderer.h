#pragma once
// Draws Dear ImGui's draw lists with OpenGL 3.2 core. Ours rather than the toolkit's OpenGL
// backend because that one always uploads the font atlas itself, as 32-bit RGBA: here the atlas
// goes up as one channel, and its pixels leave the CPU once on the GPU.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"

struct ImDrawData;

namespace ombrel {

struct Image;

class Renderer {
 public:
  // Needs the window's OpenGL context current.
  [[nodiscard]] static Result<Renderer> create();
  Renderer(Renderer&& other) noexcept;
  Renderer& operator=(Renderer&&) = delete;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // The GL texture name, or absent when it cannot be made.
  [[nodiscard]] std::optional<std::uint32_t> upload_rgba(const Image& image, bool linear_filter);
  // One byte per pixel, sampled as white with that alpha (the font atlas), linear filtering.
  [[nodiscard]] std::optional<std::uint32_t> upload_alpha(int width, int height,
                                                          const std::uint8_t* alpha);

  // Into the bound framebuffer of fb_width × fb_height pixels.
  void render(const ImDrawData& draw_data, int fb_width, int fb_height);

 private:
  Renderer() = default;
  std::optional<std::uint32_t> new_texture(bool linear_filter);

  std::uint32_t program_ = 0;
  std::uint32_t vertex_array_ = 0;
  std::uint32_t vertex_buffer_ = 0;
  std::uint32_t index_buffer_ = 0;
  int projection_location_ = -1;
  int texture_location_ = -1;
  bool swizzle_ = false;  // one-channel textures read as white with alpha
  std::vector<std::uint32_t> textures_;
};

}  // namespace ombrel
