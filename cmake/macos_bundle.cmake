# "Ombrel Online.app", with the program at Contents/MacOS/OmbrelLauncher.
#
# Info.plist is filled in on every system (the tests read it); the bundle itself is laid out only
# on Apple, where it has not been built by us yet (see docs/macos.md). MACOSX_BUNDLE would name the
# bundle after the program, so the bundle is laid out by hand around the ordinary executable.

set(OMBREL_BUNDLE_IDENTIFIER "com.ombrel-online.launcher")
# The self-update replaces only the program inside an installed bundle, and the program's
# signature covers the bundle's Info.plist: a launcher release delivered that way must be built
# with the Info.plist players already have, so this stays at the version of the bundle they
# installed (docs/macos.md). A new full bundle moves it with the project version.
set(OMBREL_BUNDLE_VERSION "${PROJECT_VERSION}" CACHE STRING
    "CFBundleVersion of Info.plist (keep the installed bundle's for self-update releases)")
set(OMBREL_INFO_PLIST ${CMAKE_BINARY_DIR}/Info.plist)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${OMBREL_INFO_PLIST} @ONLY)

if(NOT APPLE)
  return()
endif()

set(APP_BUNDLE "${CMAKE_BINARY_DIR}/Ombrel Online.app")
# The icon set is drawn by tools/art at every size macOS asks for and committed; iconutil packs it.
set(ICONSET ${CMAKE_SOURCE_DIR}/assets/OmbrelOnline.iconset)
file(GLOB ICONSET_FILES CONFIGURE_DEPENDS ${ICONSET}/*.png)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/OmbrelOnline.icns
  COMMAND iconutil -c icns -o ${CMAKE_BINARY_DIR}/OmbrelOnline.icns ${ICONSET}
  DEPENDS ${ICONSET_FILES}
  VERBATIM)
add_custom_target(ombrel_app ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${APP_BUNDLE}/Contents/MacOS"
          "${APP_BUNDLE}/Contents/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:OmbrelLauncher>
          "${APP_BUNDLE}/Contents/MacOS/OmbrelLauncher"
  COMMAND ${CMAKE_COMMAND} -E copy ${OMBREL_INFO_PLIST} "${APP_BUNDLE}/Contents/Info.plist"
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/OmbrelOnline.icns
          "${APP_BUNDLE}/Contents/Resources/OmbrelOnline.icns"
  DEPENDS OmbrelLauncher ${CMAKE_BINARY_DIR}/OmbrelOnline.icns ${OMBREL_INFO_PLIST}
  COMMENT "Laying out Ombrel Online.app"
  VERBATIM)
