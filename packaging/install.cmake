# What `cmake --install` puts where, and the Debian package CPack builds from it: the server and
# the stub simulator (to try the server without the product) in bin/, the README and the licence
# in share/doc/kavro-simulator-mcp/.
include(GNUInstallDirs)
install(TARGETS kavro-simulator-mcp kavro-simulator-stub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  set(CPACK_GENERATOR ZIP)  # the npm platform package carries the .exe; a zip for everyone else
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME kavro-simulator-mcp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server that drives the Kavro TV Web Simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "An MCP (Model Context Protocol) server that lets an AI assistant press remote keys, install, list and launch web apps, change the display and the window, and start and stop the Kavro TV Web Simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kavro-simulator-mcp_1.2.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kavro-simulator-mcp developers <maintainers@kavro-simulator-mcp.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The dependencies are what the executables really load (dpkg-shlibdeps): libc alone when the
# rest is linked in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time when the screen tools ask for them (the server works without them and says
# what to install): the display's libraries for screenshots, Tesseract and its English data for
# the screen read in words.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libxcb1, libxcb-composite0, libxcb-damage0, libxcb-shm0, libtesseract5, tesseract-ocr-eng")
include(CPack)
