# Installation and packages. The version is the project's (project(VERSION)),
# the same one the program reports and the update check compares.
#   Linux:   `make package` -> devidaz-azod_<version>_<arch>.deb (tested in CI)
#   macOS:   a .dmg holding Devidaz Azod.app, made with macdeployqt (not tested)
#   Windows: an NSIS installer, made with windeployqt (not tested)
set(CPACK_PACKAGE_NAME devidaz-azod)
set(CPACK_PACKAGE_VENDOR "Devidaz Azod")
set(CPACK_PACKAGE_CONTACT "Devidaz Azod <support@devidazazod.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://devidazazod.app")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live translated captions for live events")
# Lines of at most 80 characters, as Debian's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION "Devidaz Azod streams one audio input (a mixer or a microphone) to the Gemini\n\
Live API for speech translation and shows the translated text as live\n\
captions in 78 languages: in its window, full screen on another display, on a\n\
local web page for OBS or ProPresenter, in ProPresenter and on a hosted online\n\
overlay.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Devidaz Azod")
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(APPLE)
  include(${CMAKE_CURRENT_LIST_DIR}/macos/macos.cmake)
elseif(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/linux/linux.cmake)
endif()

include(CPack)
