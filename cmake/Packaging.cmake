# Install layout and the Debian package (CPack). Included last, so that it
# sees every target; scripts/package configures a release build with
# CMAKE_INSTALL_PREFIX=/usr and VEXA_PLUGIN_DIR=/usr/lib/vexaprint.
#
#   <prefix>/lib/vexaprint/          the daemon, its language packs, the plug-in
#   <prefix>/bin/VexaPrintDaemon     a link to the daemon
#   <prefix>/bin/vexa                the command that asks the running daemon
#   <prefix>/lib/cups/filter/        rastertovexa
#   <prefix>/lib/cups/backend/       vexa, the queue's backend
#   <prefix>/share/ppd/vexaprint/    the queue's PPD
#   <prefix>/lib/systemd/system/     the service's unit
#   <prefix>/share/applications/, /etc/xdg/autostart/, hicolor icons
include_guard(GLOBAL)
include(GNUInstallDirs)

set(VEXA_PLUGIN_DIR /usr/local/lib/vexa CACHE PATH
    "Where the plug-in is installed and where the filter looks for it")
set(VEXA_PACKAGE_NAME vexaprint)
set(VEXA_PACKAGE_VERSION ${PROJECT_VERSION})
# The address must be a public domain name, or lintian refuses it.
set(VEXA_PACKAGE_MAINTAINER "Vexa developers <packages@vexa.example>" CACHE STRING
    "Maintainer field and changelog signature of the Debian package")
# The unit's name is the service name of host/ServiceTexts; the package
# test compares the shipped text with what the service module writes.
set(VEXA_UNIT_NAME VexaClient.service)
set(VEXA_QUEUE_NAME VexaPrint)
# cupsd's operation policy for the queue: creating a job needs a login, so
# the job's owner is the account that printed (Debian's stock cupsd.conf).
set(VEXA_OP_POLICY authenticated)
set(VEXA_PRIVATE_DIR lib/${VEXA_PACKAGE_NAME})
set(VEXA_PPD_DIR share/ppd/${VEXA_PACKAGE_NAME})
set(VEXA_PPD_FILE ${CMAKE_INSTALL_PREFIX}/${VEXA_PPD_DIR}/vexaprint.ppd)
set(VEXA_DAEMON_FILE ${CMAKE_INSTALL_PREFIX}/${VEXA_PRIVATE_DIR}/VexaPrintDaemon)
set(VEXA_PKG_OUT ${PROJECT_BINARY_DIR}/packaging)
set(VEXA_PKG_SRC ${PROJECT_SOURCE_DIR}/packaging)
file(MAKE_DIRECTORY ${VEXA_PKG_OUT})
# dpkg and cupsd want directories writable by root alone, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VEXA_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(VEXA_PROGRAM_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A gzip -9n copy (no name, no time stamp: the package is reproducible).
function(_vexa_gzip target input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${input} > ${output}
    DEPENDS ${input} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The filter, and the plug-in where the filter looks for it.
if(TARGET rastertovexa AND TARGET VexuUni)
  target_compile_definitions(rastertovexa PRIVATE VEXA_PLUGIN_INSTALLED="${VEXA_PLUGIN_DIR}/libVexuUni.so")
  install(TARGETS rastertovexa RUNTIME DESTINATION lib/cups/filter PERMISSIONS ${VEXA_PROGRAM_MODE})
  install(TARGETS VexuUni LIBRARY DESTINATION ${VEXA_PLUGIN_DIR} PERMISSIONS ${VEXA_FILE_MODE})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/rastertovexa/vexaprint.ppd
          DESTINATION ${VEXA_PPD_DIR} PERMISSIONS ${VEXA_FILE_MODE})
endif()
# Not 0700: cupsd would run it as root; the spooler's user is enough.
if(TARGET vexa)
  install(TARGETS vexa RUNTIME DESTINATION lib/cups/backend PERMISSIONS ${VEXA_PROGRAM_MODE})
endif()

# The daemon with a link in bin/; beside it the packs it looks for.
if(TARGET VexaPrintDaemon)
  install(TARGETS VexaPrintDaemon RUNTIME DESTINATION ${VEXA_PRIVATE_DIR} PERMISSIONS ${VEXA_PROGRAM_MODE})
  file(CREATE_LINK ../${VEXA_PRIVATE_DIR}/VexaPrintDaemon ${VEXA_PKG_OUT}/VexaPrintDaemon SYMBOLIC)
  install(FILES ${VEXA_PKG_OUT}/VexaPrintDaemon DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${VEXA_PKG_SRC}/VexaPrintDaemon.1 ${VEXA_PKG_OUT}/VexaPrintDaemon.1 @ONLY)
  _vexa_gzip(vexa_man_page ${VEXA_PKG_OUT}/VexaPrintDaemon.1 ${VEXA_PKG_OUT}/VexaPrintDaemon.1.gz)
  install(FILES ${VEXA_PKG_OUT}/VexaPrintDaemon.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${VEXA_FILE_MODE})
endif()
# The command that asks the running daemon, with its manual page.
if(TARGET vexa_command)
  install(TARGETS vexa_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} PERMISSIONS ${VEXA_PROGRAM_MODE})
  configure_file(${VEXA_PKG_SRC}/vexa.1 ${VEXA_PKG_OUT}/vexa.1 @ONLY)
  _vexa_gzip(vexa_command_man_page ${VEXA_PKG_OUT}/vexa.1 ${VEXA_PKG_OUT}/vexa.1.gz)
  install(FILES ${VEXA_PKG_OUT}/vexa.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${VEXA_FILE_MODE})
endif()
if(TARGET vexa_pack_0409)
  get_target_property(pack vexa_pack_0409 VEXA_PACK_FILE)
  install(FILES ${pack} DESTINATION ${VEXA_PRIVATE_DIR} PERMISSIONS ${VEXA_FILE_MODE})
endif()

# The unit text comes from the service module itself.
if(TARGET vexa-unit-text)
  set(unit ${VEXA_PKG_OUT}/${VEXA_UNIT_NAME})
  add_custom_command(OUTPUT ${unit}
    COMMAND vexa-unit-text ${VEXA_DAEMON_FILE} ${unit}
    DEPENDS vexa-unit-text VERBATIM)
  add_custom_target(vexa_unit_file ALL DEPENDS ${unit})
  install(FILES ${unit} DESTINATION lib/systemd/system PERMISSIONS ${VEXA_FILE_MODE})
endif()

# Desktop integration.
install(FILES ${VEXA_PKG_SRC}/vexaprint.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications PERMISSIONS ${VEXA_FILE_MODE})
install(FILES ${VEXA_PKG_SRC}/vexaprint-autostart.desktop RENAME ${VEXA_PACKAGE_NAME}.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart PERMISSIONS ${VEXA_FILE_MODE})
foreach(size 16 32 48 64)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/128-${size}.png RENAME ${VEXA_PACKAGE_NAME}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps PERMISSIONS ${VEXA_FILE_MODE})
endforeach()
# Software centres and large launchers scale this one.
install(FILES ${VEXA_PKG_SRC}/vexaprint.svg RENAME ${VEXA_PACKAGE_NAME}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps PERMISSIONS ${VEXA_FILE_MODE})
install(FILES ${VEXA_PKG_SRC}/vexaprint.metainfo.xml RENAME example.vexa.${VEXA_PACKAGE_NAME}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo PERMISSIONS ${VEXA_FILE_MODE})

# Debian's documentation files.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(stamp_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE stamp_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_failed)
  if(git_failed OR NOT stamp_epoch)
    set(stamp_epoch 0)
  endif()
endif()
execute_process(COMMAND date -u -R -d @${stamp_epoch}
                OUTPUT_VARIABLE VEXA_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(VEXA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VEXA_PACKAGE_NAME})
configure_file(${VEXA_PKG_SRC}/changelog.in ${VEXA_PKG_OUT}/changelog @ONLY)
_vexa_gzip(vexa_changelog ${VEXA_PKG_OUT}/changelog ${VEXA_PKG_OUT}/changelog.gz)
install(FILES ${VEXA_PKG_OUT}/changelog.gz ${VEXA_PKG_SRC}/copyright
        DESTINATION ${VEXA_DOC_DIR} PERMISSIONS ${VEXA_FILE_MODE})
# Only an example: a file in /etc/vexaprint would override every user's defaults.
install(FILES ${VEXA_PKG_SRC}/machine-wide.config RENAME VexaPrintDaemon.config
        DESTINATION ${VEXA_DOC_DIR}/examples PERMISSIONS ${VEXA_FILE_MODE})

# Maintainer scripts and the list of files under /etc.
set(control "")
foreach(script postinst prerm postrm conffiles)
  configure_file(${VEXA_PKG_SRC}/${script}.in ${VEXA_PKG_OUT}/control/${script} @ONLY)
  list(APPEND control ${VEXA_PKG_OUT}/control/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEXA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VEXA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${VEXA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-service printing client for Linux desktops")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A virtual printer queue renders every page printed from any application;
the user's client program packs the pages and a job ticket and uploads
them, under the logged-in account, to the print management server. The
client also shows the account and its documents.
.
The package holds the CUPS filter, backend and driver plug-in of the queue, the
client program with its English language pack, and a systemd service that
keeps the client running for the user at the machine's seat.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared libraries do not show: the maintainer scripts' systemd
# helpers (with DPKG_ROOT); the queue needs a cupsd and lpadmin; Qt needs a
# platform plug-in and, for its own buttons (OK, Cancel, Apply) in the
# interface's language, its translations; the interface's Chinese texts a
# font. A signed update is started through polkit's pkexec.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.63), pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, cups-client")
if(TARGET VexaPrintDaemon)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_PACKAGE_RECOMMENDS}, fonts-wqy-microhei")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${control})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
