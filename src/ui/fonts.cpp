#include "ui/fonts.h"

#include <cmath>

#include "ui/text_layout.h"

namespace ombrel {

FontLibrary::FontLibrary() : layouts_(std::make_unique<LayoutCache>()) {}
FontLibrary::~FontLibrary() = default;
FontLibrary::FontLibrary(FontLibrary&&) noexcept = default;
FontLibrary& FontLibrary::operator=(FontLibrary&&) noexcept = default;

ImFont* FontLibrary::find(FontSpec spec) const {
  ImFont* best = nullptr;
  float best_distance = 0;
  for (const Face& face : faces) {
    if (face.family != spec.family) continue;
    const float distance = std::abs(face.size - spec.size);
    if (!best || distance < best_distance) {
      best = face.font;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace ombrel
