# The window's libraries, as two targets the rest of the build links: ombrel_imgui (Dear ImGui 1.86
# with its GLFW and OpenGL 3 backends and the std::string helpers, plus GLFW and OpenGL) and
# ombrel_stb (stb_image, stb_image_write, stb_truetype).
#
# Debian packages both (libimgui-dev, libstb-dev), found with pkg-config. Where they are not
# installed (macOS has neither package), or with OMBREL_FETCH_GUI_DEPS=ON, they are downloaded at
# a pinned version, checked against its SHA-256, and compiled here as small static libraries.

option(OMBREL_FETCH_GUI_DEPS "Fetch Dear ImGui and stb even where the system has them" OFF)

# GLFW's own CMake package (Debian, Homebrew and a GLFW built from source all install it) also
# carries what a static GLFW needs on macOS: Cocoa, IOKit and CoreFoundation.
find_package(glfw3 3.3 REQUIRED CONFIG)
find_package(OpenGL REQUIRED)

set(use_fetched ${OMBREL_FETCH_GUI_DEPS})
if(NOT use_fetched)
  pkg_check_modules(IMGUI IMPORTED_TARGET imgui=1.86)
  pkg_check_modules(STB IMPORTED_TARGET stb)
  if(NOT IMGUI_FOUND OR NOT STB_FOUND)
    message(STATUS "Dear ImGui 1.86 or stb is not installed: fetching both")
    set(use_fetched ON)
  endif()
endif()

if(NOT use_fetched)
  # Debian's libimgui.a also holds the FreeType rasteriser, so FreeType must be linked even
  # though the launcher does not use it.
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  add_library(ombrel_imgui INTERFACE)
  target_link_libraries(ombrel_imgui INTERFACE PkgConfig::IMGUI PkgConfig::FREETYPE
    glfw OpenGL::GL ${CMAKE_DL_LIBS})
  add_library(ombrel_stb INTERFACE)
  target_link_libraries(ombrel_stb INTERFACE PkgConfig::STB)
  return()
endif()

include(FetchContent)
if(POLICY CMP0135)
  cmake_policy(SET CMP0135 NEW)  # extracted files get the time of extraction
endif()
# Digests from the release archives as published; to move to another version, change the URL
# and its digest together.
FetchContent_Declare(ombrel_imgui_source
  URL https://github.com/ocornut/imgui/archive/v1.86.tar.gz
  URL_HASH SHA256=6ba6ae8425a19bc52c5e067702c48b70e4403cd339cba02073a462730a63e825)
# stb has no releases: the commit Debian 12 packages (libstb 0.0~git20220908.8b5f1f3).
FetchContent_Declare(ombrel_stb_source
  URL https://github.com/nothings/stb/archive/8b5f1f37b5b75829fc72d38e7b5d4bcbf8a26d55.tar.gz
  URL_HASH SHA256=c47cf5abe21e1d620afccd159c23fe71dfa86eb270015a7646a4f79e9bfd5503)
FetchContent_MakeAvailable(ombrel_imgui_source ombrel_stb_source)

set(imgui_dir ${ombrel_imgui_source_SOURCE_DIR})
add_library(ombrel_imgui STATIC
  ${imgui_dir}/imgui.cpp ${imgui_dir}/imgui_draw.cpp ${imgui_dir}/imgui_tables.cpp
  ${imgui_dir}/imgui_widgets.cpp ${imgui_dir}/misc/cpp/imgui_stdlib.cpp
  ${imgui_dir}/backends/imgui_impl_glfw.cpp ${imgui_dir}/backends/imgui_impl_opengl3.cpp)
# The same include layout as Debian's: <imgui.h>, <imgui_stdlib.h>, <backends/imgui_impl_glfw.h>.
target_include_directories(ombrel_imgui SYSTEM PUBLIC ${imgui_dir} ${imgui_dir}/misc/cpp)
target_compile_options(ombrel_imgui PRIVATE -w)  # not our code: its warnings are not ours to fix
target_link_libraries(ombrel_imgui PUBLIC glfw OpenGL::GL ${CMAKE_DL_LIBS})

# One implementation file for the three stb headers the launcher and its tests use.
add_library(ombrel_stb STATIC ${CMAKE_CURRENT_LIST_DIR}/stb_implementation.c)
target_include_directories(ombrel_stb SYSTEM PUBLIC ${ombrel_stb_source_SOURCE_DIR})
target_compile_options(ombrel_stb PRIVATE -w)
