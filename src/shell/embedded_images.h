#pragma once
// The pictures compiled into the program (generated from assets/ at build time).

#include <cstddef>

namespace ombrel::assets {

extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
extern const unsigned char key_art_jpg[];
extern const std::size_t key_art_jpg_size;

}  // namespace ombrel::assets
