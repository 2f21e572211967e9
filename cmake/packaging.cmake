# What `cmake --install` puts in place beside the bundle, and the Debian package that CPack builds from it:
# the bundle under <prefix>/lib/pelmora, a `pelmora` command and its manual page, the launcher entry, its
# icon and its AppStream metadata, and a systemd user unit.
set(PELMORA_INSTALLED_MACOS lib/pelmora/Pelmora.app/Contents/MacOS)

# The command is a link: the host finds its bundle from its own resolved path, so the link leads it home.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${PELMORA_INSTALLED_MACOS}/pelmora-host ${CMAKE_BINARY_DIR}/packaging/pelmora SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/pelmora DESTINATION bin)

# The launcher entry names the host where it is installed, which only the install step knows (CPack
# installs under its own prefix).
install(CODE "
  set(PELMORA_INSTALLED_HOST \"\${CMAKE_INSTALL_PREFIX}/${PELMORA_INSTALLED_MACOS}/pelmora-host\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/pelmora.desktop.in\"
    \"${CMAKE_BINARY_DIR}/packaging/pelmora.desktop\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/pelmora.service.in\"
    \"${CMAKE_BINARY_DIR}/packaging/pelmora.service\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/packaging/pelmora.desktop DESTINATION share/applications)
# A systemd user unit that runs Pelmora without a display, for servers.
install(FILES ${CMAKE_BINARY_DIR}/packaging/pelmora.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/resources/pelmora.svg DESTINATION share/icons/hicolor/scalable/apps)

# The build's day dates this version's release, in the changelog, the AppStream metadata and the manual page.
string(TIMESTAMP PELMORA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP PELMORA_BUILD_DAY "%Y-%m-%d" UTC)
# Named after the application's id; its launchable is the launcher entry above.
configure_file(${PROJECT_SOURCE_DIR}/resources/com.pelmora.Pelmora.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/com.pelmora.Pelmora.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.pelmora.Pelmora.metainfo.xml DESTINATION share/metainfo)

# Debian wants the manual page, the copyright and a changelog compressed to the utmost, without a time
# stamp.
function(pelmora_compress file)
  execute_process(COMMAND gzip -9n --stdout ${file} OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/resources/pelmora.1.in ${CMAKE_BINARY_DIR}/packaging/pelmora.1 @ONLY)
pelmora_compress(${CMAKE_BINARY_DIR}/packaging/pelmora.1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/pelmora.1.gz DESTINATION share/man/man1)
set(PELMORA_PACKAGE_MAINTAINER "Pelmora developers <developers@pelmora.com>")
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
pelmora_compress(${CMAKE_BINARY_DIR}/packaging/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/pelmora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VENDOR "Pelmora developers")
set(CPACK_PACKAGE_CONTACT "${PELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "local management service with a Control Center in the browser
Pelmora Core runs on this computer and serves the Control Center on the
loopback interface only. The Pelmora host, started by the pelmora command
or the desktop's launcher, starts the core, proves that it is this
account's own, opens the Control Center in the browser and stops the core
again when it quits.")
# The libraries that the programs link, as dpkg-shlibdeps finds them; the browser opener is started,
# not linked, so it can only be recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The browser opener, and what Qt needs to draw the window in a Wayland session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")
include(CPack)
