#pragma once
// The baked font faces, by family and size. Filled once by apply_theme.

#include <cstdint>
#include <vector>

struct ImFont;

namespace ombrel {

enum class Family : std::uint8_t { Body, Title };

struct FontSpec {
  Family family = Family::Body;
  float size = 14.0f;  // logical points
};

class FontLibrary {
 public:
  struct Face {
    Family family;
    float size;  // logical points
    ImFont* font;
  };

  float density = 1.0f;  // physical pixels per point the faces were baked at
  std::vector<Face> faces;

  // The face baked for exactly this family and size, else the closest of the family.
  [[nodiscard]] ImFont* find(FontSpec spec) const;
};

}  // namespace ombrel
