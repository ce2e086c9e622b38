#pragma once

#include <string_view>

#include "common/launcher_version.h"  // LAUNCHER_VERSION, generated from the CMake project version

namespace ombrel {

inline constexpr std::string_view PRODUCT_NAME = "Ombrel Online";
inline constexpr std::string_view PLATFORM_KEY = "macos";

}  // namespace ombrel
