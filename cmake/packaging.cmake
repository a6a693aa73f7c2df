# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` installs.
# The package is native (this tree is its only source), so its changelog is changelog.gz.
set(CPACK_PACKAGE_NAME chatclient)
set(CPACK_PACKAGE_VENDOR "chatclient developers")
# An address of the project's placeholder domain: it reaches nobody.
set(CPACK_PACKAGE_CONTACT "chatclient developers <noreply@chatclient.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-window TCP chat client")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop chat client with one window. Type the IPv4 address of a chat
server, connect to it on port 4500, and chat: what you type is sent as plain
text, exactly as typed, and whatever the server sends is shown in a chat log.
The status bar shows the time of day and the state of the connection, and the
chat log's font can be chosen. Nothing is saved between runs.
Any TCP relay on port 4500 serves as a server, for example ncat --broker.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY chatclient)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The symbols the log shows for control characters (U+2400-U+2421), which no other font in
# Debian's default set has; the shared libraries' packages are added to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola")
set(CPACK_STRIP_FILES ON)
# A sans-serif font for the window's text, the bus a screen reader talks over, Qt's own texts in
# the user's language, and the window on a Wayland desktop without going through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core, at-spi2-core, qt6-translations-l10n, qt6-wayland")
include(CPack)

install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
chatclient_install_gzipped(debian/changelog ${CMAKE_INSTALL_DOCDIR})
