# The Debian package: the program in /usr/bin, its window icon in
# /usr/share/devidaz-azod/assets (found from the program's folder, see
# src/app/command_line.h), the desktop entry with its icons, AppStream
# metainfo, a manual page, the copyright file and a changelog.
include(GNUInstallDirs)
set(DZ_PKG ${CMAKE_CURRENT_LIST_DIR})
set(DZ_PKG_OUT ${PROJECT_BINARY_DIR}/packaging)
string(TIMESTAMP DZ_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP DZ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

install(TARGETS devidaz-azod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon-192.png DESTINATION ${CMAKE_INSTALL_DATADIR}/devidaz-azod/assets)
install(FILES ${DZ_PKG}/devidaz-azod.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/devidaz-azod.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/${size}x${size}/devidaz-azod.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

configure_file(${DZ_PKG}/app.devidazazod.DevidazAzod.metainfo.xml ${DZ_PKG_OUT}/app.devidazazod.DevidazAzod.metainfo.xml @ONLY)
configure_file(${DZ_PKG}/changelog.in ${DZ_PKG_OUT}/changelog @ONLY)
# Debian wants both compressed with gzip -9n (no name or time stamp inside).
set(DZ_GZ_FILES)
foreach(pair "changelog|${DZ_PKG_OUT}/changelog" "devidaz-azod.1|${DZ_PKG}/devidaz-azod.1")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${DZ_PKG_OUT}/${name}.gz
    COMMAND gzip -9n -c ${source} > ${DZ_PKG_OUT}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND DZ_GZ_FILES ${DZ_PKG_OUT}/${name}.gz)
endforeach()
add_custom_target(dz_package_docs ALL DEPENDS ${DZ_GZ_FILES})
install(FILES ${DZ_PKG_OUT}/app.devidazazod.DevidazAzod.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${DZ_PKG}/copyright ${DZ_PKG_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/devidaz-azod)
install(FILES ${DZ_PKG_OUT}/devidaz-azod.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Captions come in 78 languages; these fonts cover every script among them
# (tests/ui/caption_glyphs_test.cpp checks it).
# Qt opens the window through its X11 platform plugin, loaded at run time, so
# shlibdeps cannot see it; and a release may ship it in a package that
# libqt6gui6 only recommends (an install with --no-install-recommends then
# starts no window). So the package that holds the plugin here is named.
# Where it is libqt6gui6's own (Debian 12), shlibdeps names it already.
function(dz_owner file out)
  set(${out} "" PARENT_SCOPE)
  if(EXISTS "${file}")
    execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
      set(${out} "${owner}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
dz_owner("${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/libqxcb.so" DZ_QPA_PACKAGE)
get_target_property(dz_gui_library Qt6::Gui LOCATION)
dz_owner("${dz_gui_library}" DZ_GUI_PACKAGE)
if(DZ_QPA_PACKAGE STREQUAL "")
  message(WARNING "No package holds Qt's X11 platform plugin here; the .deb will not name it")
else()
  message(STATUS "Qt's X11 platform plugin comes with ${DZ_QPA_PACKAGE} (Qt GUI: ${DZ_GUI_PACKAGE})")
endif()
if(DZ_QPA_PACKAGE STREQUAL "" OR DZ_QPA_PACKAGE STREQUAL DZ_GUI_PACKAGE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk, ${DZ_QPA_PACKAGE}")
endif()
# The keychain keeps the API key through the Secret Service; without one the
# key comes from GEMINI_API_KEY (README).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, gnome-keyring")
