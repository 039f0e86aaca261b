# SPDX-License-Identifier: MIT
# What `cmake --install build [--prefix DIR]` adds to the panel: its desktop entry and its
# icon. The Debian packages (debian/) are made from the same install step.
if(MARROWGATE_PANEL)
    install(FILES ${PROJECT_SOURCE_DIR}/data/marrowgate-panel.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/data/marrowgate-panel.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
