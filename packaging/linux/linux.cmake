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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
