/*
 * Decodes compressed picture bytes through stb_image and copies the pixels into an Image that owns
 * them.
 */
#include "shell/image.h"

#include <stb_image.h>

#include <climits>

namespace ombrel {

std::optional<Image> decode_image(const unsigned char* data, std::size_t size) {
  // The decoder takes its length as an int, so larger sizes are refused before the cast.
  if (data == nullptr || size == 0 || size > INT_MAX) return std::nullopt;
  Image image;
  int channels = 0;
  // The final 4 forces RGBA output whatever the file's own channel count.
  unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), &image.width,
                                                &image.height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) *
                                         static_cast<std::size_t>(image.height) * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace ombrel
