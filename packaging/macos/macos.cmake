# macOS: "Devidaz Azod.app" on a .dmg, with the Qt frameworks and plugins put
# into the bundle by macdeployqt. Not built or tested here (no macOS machine);
# written against the CMake, CPack and Qt documentation.
set(DZ_MAC ${CMAKE_CURRENT_LIST_DIR})
set(DZ_ICONSET ${PROJECT_BINARY_DIR}/packaging/devidaz-azod.iconset)
set(DZ_ICNS ${PROJECT_BINARY_DIR}/packaging/devidaz-azod.icns)
# iconutil wants the sizes under these names.
set(DZ_ICONSET_COPIES)
foreach(entry "16;16x16" "32;16x16@2x" "32;32x32" "64;32x32@2x" "128;128x128" "256;128x128@2x"
    "256;256x256" "512;256x256@2x" "512;512x512")
  list(GET entry 0 size)
  list(GET entry 1 name)
  list(APPEND DZ_ICONSET_COPIES COMMAND ${CMAKE_COMMAND} -E copy
    ${PROJECT_SOURCE_DIR}/assets/icons/${size}x${size}/devidaz-azod.png ${DZ_ICONSET}/icon_${name}.png)
endforeach()
add_custom_command(OUTPUT ${DZ_ICNS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DZ_ICONSET}
  ${DZ_ICONSET_COPIES}
  COMMAND iconutil -c icns ${DZ_ICONSET} -o ${DZ_ICNS}
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/devidaz-azod.svg VERBATIM)
target_sources(devidaz-azod PRIVATE ${DZ_ICNS})
set_source_files_properties(${DZ_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
# The window icon is looked up in Contents/Resources/assets (src/app/command_line.h).
target_sources(devidaz-azod PRIVATE ${PROJECT_SOURCE_DIR}/assets/icon-192.png)
set_source_files_properties(${PROJECT_SOURCE_DIR}/assets/icon-192.png
  PROPERTIES MACOSX_PACKAGE_LOCATION Resources/assets)

set_target_properties(devidaz-azod PROPERTIES
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${DZ_MAC}/Info.plist.in
  MACOSX_BUNDLE_BUNDLE_NAME "Devidaz Azod"
  MACOSX_BUNDLE_GUI_IDENTIFIER app.devidazazod.DevidazAzod
  MACOSX_BUNDLE_ICON_FILE devidaz-azod.icns
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})

install(TARGETS devidaz-azod BUNDLE DESTINATION .)
get_target_property(DZ_QMAKE Qt6::qmake IMPORTED_LOCATION)
get_filename_component(DZ_QT_BIN ${DZ_QMAKE} DIRECTORY)
find_program(DZ_MACDEPLOYQT macdeployqt HINTS ${DZ_QT_BIN} REQUIRED)
install(CODE "execute_process(COMMAND \"${DZ_MACDEPLOYQT}\"
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/devidaz-azod.app\" -always-overwrite COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR DragNDrop)
set(CPACK_DMG_VOLUME_NAME "Devidaz Azod")
set(CPACK_PACKAGE_FILE_NAME "devidaz-azod-${PROJECT_VERSION}-macos")
