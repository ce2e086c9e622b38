#pragma once

#include <string_view>

namespace ombrel {

inline constexpr std::string_view PRODUCT_NAME = "Ombrel Online";
inline constexpr std::string_view LAUNCHER_VERSION = "0.1.7";
inline constexpr std::string_view PLATFORM_KEY = "macos";

}  // namespace ombrel
