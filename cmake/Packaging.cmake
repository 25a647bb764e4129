# Installation and the Debian package.
#
#   cmake --install build --prefix <root>     the files below, under <root>
#   cmake --build build --target package      build/clientupdater_<version>_<arch>.deb
#
# updater.exe goes into lib/clientupdater, from where an installation of the client copies it
# into each client's program folder (it works from its own folder, beside MainController.exe);
# the reference application server into bin as clientupdater-refserver, its demo configuration
# into share/clientupdater/refserver; the release manager's clientupdater-release into bin; the
# manual pages, generated from the programs' own --help with help2man, into share/man/man1; the
# README, the copyright and the changelog into share/doc/clientupdater; the update-only service
# and timer into lib/systemd/system.

set(UPDATER_PACKAGE_NAME clientupdater)
set(UPDATER_PACKAGE_MAINTAINER "ClientUpdater maintainers <clientupdater@dravik.example>"
    CACHE STRING "The package's maintainer, as the Debian control file writes it")
set(UPDATER_REFSERVER_INSTALL_NAME ${UPDATER_PACKAGE_NAME}-refserver)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir share/doc/${UPDATER_PACKAGE_NAME})

install(TARGETS updater RUNTIME DESTINATION lib/${UPDATER_PACKAGE_NAME})
# Installed as a target, so that it is stripped like one, then given its installed name.
install(TARGETS refserver RUNTIME DESTINATION bin)
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:refserver>\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${UPDATER_REFSERVER_INSTALL_NAME}\")")
# Built under its installed name.
install(TARGETS clientupdater_release RUNTIME DESTINATION bin)

# The demo configuration keeps no log file when installed: its folder is not the user's to write.
file(READ ${PROJECT_SOURCE_DIR}/tools/refserver/demo/refserver.ini refserver_demo_config)
string(REPLACE "log=refserver.log" "; Requests are logged to standard output; give --log <file> for a file.\nlog="
       refserver_demo_config "${refserver_demo_config}")
file(WRITE ${packaging_out}/refserver.ini "${refserver_demo_config}")
set(refserver_share share/${UPDATER_PACKAGE_NAME}/refserver)
install(FILES ${packaging_out}/refserver.ini ${PROJECT_SOURCE_DIR}/tools/refserver/demo/resources.xml
              ${PROJECT_SOURCE_DIR}/tools/refserver/demo/metadata.xml
              ${PROJECT_SOURCE_DIR}/tools/refserver/demo/goods.txt
        DESTINATION ${refserver_share})
# The demo client is a script, and keeps its execute bits.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/refserver/demo/dist/ DESTINATION ${refserver_share}/dist
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN MainController.exe
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                    WORLD_EXECUTE)

# The systemd service and timer that keep a system-wide program folder up to date (templates:
# the instance is the folder).
install(FILES ${packaging_dir}/clientupdater-update@.service ${packaging_dir}/clientupdater-update@.timer
        DESTINATION lib/systemd/system)

# Manual pages: help2man runs each program with --help and --version; packaging/<name>.h2m adds
# what help cannot hold (files, environment, exit status, examples). The server runs under its
# installed name, so that the page names it so.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(refserver_link ${packaging_out}/${UPDATER_REFSERVER_INSTALL_NAME})
set(man_pages)
foreach(page IN ITEMS updater.exe ${UPDATER_REFSERVER_INSTALL_NAME} clientupdater-release)
  if(page STREQUAL "updater.exe")
    set(program $<TARGET_FILE:updater>)
    set(summary "the updater and launcher of the client's program folder")
    set(target updater)
    set(prepare)
  elseif(page STREQUAL "clientupdater-release")
    set(program $<TARGET_FILE:clientupdater_release>)
    set(summary "make and verify signed releases of the client")
    set(target clientupdater_release)
    set(prepare)
  else()
    set(program ${refserver_link})
    set(summary "the reference application server of the client updater")
    set(target refserver)
    set(prepare COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:refserver> ${refserver_link})
  endif()
  set(man ${packaging_out}/${page}.1)
  add_custom_command(
    OUTPUT ${man}.gz
    ${prepare}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --section=1 --name=${summary}
            --include=${packaging_dir}/${page}.h2m --output=${man} ${program}
    COMMAND ${GZIP} -9nf ${man}
    DEPENDS ${target} ${packaging_dir}/${page}.h2m
    COMMENT "Manual page ${page}.1"
    VERBATIM)
  list(APPEND man_pages ${man}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)

# The documentation: README (and the administrator's guide where there is one), the copyright,
# and the changelog that a native Debian package carries.
configure_file(${packaging_dir}/changelog.in ${packaging_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${packaging_out}/changelog.gz
  COMMAND ${GZIP} -9nc ${packaging_out}/changelog > ${packaging_out}/changelog.gz
  DEPENDS ${packaging_out}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${packaging_out}/changelog.gz)
file(GLOB admin_guide ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${admin_guide} ${packaging_dir}/copyright
              ${packaging_out}/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${UPDATER_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dravik")
set(CPACK_PACKAGE_CONTACT ${UPDATER_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updater and launcher of the Dravik desktop client")
# The synopsis is the summary above; these are the lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "updater.exe brings a client's program folder up to date from a shared
 folder or from the application server, as one transaction, and starts the
 client again. The package holds it for copying into each client's program
 folder, clientupdater-release, which makes and verifies signed releases of
 the client, and the reference application server with a demo configuration
 for development, demonstrations and tests.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugins (xcb on a desktop, offscreen without a display) at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# clientupdater-release signs with the minisign program (its check needs none).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "minisign")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
