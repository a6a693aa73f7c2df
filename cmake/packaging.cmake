# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` installs.
set(CPACK_PACKAGE_NAME chatclient)
set(CPACK_PACKAGE_VENDOR "chatclient developers")
set(CPACK_PACKAGE_CONTACT "chatclient developers <chatclient@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-window TCP chat client")
set(CPACK_PACKAGE_DESCRIPTION
    "Connects to a chat server on port 4500 of an IPv4 address, sends what you type as plain\
 text and shows what the server sends in a chat log.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY chatclient)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# A sans-serif font for the window's text, and the bus a screen reader talks over.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, at-spi2-core")
include(CPack)
