# Windows: an NSIS installer with a Start menu entry, the program, its window
# icon and every DLL it needs (the Qt ones and plugins by windeployqt, the
# others found from the program's imports). Not built or tested here (no
# Windows toolchain); written against the CMake, CPack and Qt documentation.
set(DZ_WIN ${CMAKE_CURRENT_LIST_DIR})
configure_file(${DZ_WIN}/devidaz-azod.rc.in ${PROJECT_BINARY_DIR}/packaging/devidaz-azod.rc @ONLY)
target_sources(devidaz-azod PRIVATE ${PROJECT_BINARY_DIR}/packaging/devidaz-azod.rc)
set_target_properties(devidaz-azod PROPERTIES WIN32_EXECUTABLE TRUE)

install(TARGETS devidaz-azod
  RUNTIME DESTINATION .
  RUNTIME_DEPENDENCIES
    PRE_EXCLUDE_REGEXES "api-ms-.*" "ext-ms-.*" "Qt6.*"
    POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*\\.dll"
    DIRECTORIES $<TARGET_FILE_DIR:Qt6::Core>)
# The window icon is looked up in assets/ beside the program.
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon-192.png DESTINATION assets)
get_target_property(DZ_QMAKE Qt6::qmake IMPORTED_LOCATION)
get_filename_component(DZ_QT_BIN ${DZ_QMAKE} DIRECTORY)
find_program(DZ_WINDEPLOYQT windeployqt HINTS ${DZ_QT_BIN} REQUIRED)
install(CODE "execute_process(COMMAND \"${DZ_WINDEPLOYQT}\" --release --no-translations
  --dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/devidaz-azod.exe\"
  COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_FILE_NAME "devidaz-azod-${PROJECT_VERSION}-windows-setup")
set(CPACK_PACKAGE_EXECUTABLES devidaz-azod "Devidaz Azod")
set(CPACK_NSIS_DISPLAY_NAME "Devidaz Azod")
set(CPACK_NSIS_PACKAGE_NAME "Devidaz Azod")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/devidaz-azod.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/devidaz-azod.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME devidaz-azod.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "https://devidazazod.app")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
