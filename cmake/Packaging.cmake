# SPDX-License-Identifier: MIT
# Installation extras and the Debian package: `cmake --install build [--prefix DIR]` and
# `cd build && cpack -G DEB`.
install(FILES ${PROJECT_SOURCE_DIR}/data/marrowgate-panel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/marrowgate-panel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME marrowgate-panel)
set(CPACK_PACKAGE_VENDOR "marrowgate-panel developers")
set(CPACK_PACKAGE_CONTACT "marrowgate-panel developers <dev@marrowgate.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Library dependencies (Qt, libstdc++) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
