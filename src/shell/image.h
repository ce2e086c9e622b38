#pragma once

#include <cstddef>
#include <optional>

#include "shell/window.h"

namespace ombrel {

// Decodes a PNG or JPEG held in memory into RGBA pixels; absent when it cannot.
[[nodiscard]] std::optional<Image> decode_image(const unsigned char* data, std::size_t size);

}  // namespace ombrel
