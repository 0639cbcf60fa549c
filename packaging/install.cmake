# What `cmake --install` lays out and what the two Debian packages hold.
#
# kestrune (component desktop): the program in bin/, its modules (web engine, audio, charts,
# network) and its own copy of the server in lib/kestrune/ (the program loads and starts them
# from there, see buildconfig::installedModuleDir), the desktop entry, its icon, the AppStream
# metadata and the manual page.
#
# kestrune-server (component server): the server in bin/ for the many-learner set-up, its manual
# page and, for the package only (EXCLUDE_FROM_ALL: a plain `cmake --install` leaves /etc and
# /lib alone), its systemd template unit and the settings file in /etc/kestrune.
include(GNUInstallDirs)

if(WIN32)
  # No Debian package here: the program's folder holds the server and the modules beside
  # kestrune.exe, where the program looks first.
  install(TARGETS kestrune kestrune-server kestrune_web_engine kestrune_audio kestrune_charts kestrune_network
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

set(_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(_generated ${PROJECT_BINARY_DIR}/packaging)

# The changelog and the AppStream release name the version the build makes.
file(STRINGS ${_debian}/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^kestrune \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version ${PROJECT_VERSION}: ${_changelog_top}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/org.kestrune.kestrune.metainfo.xml _release REGEX "<release " LIMIT_COUNT 1)
if(NOT _release MATCHES "version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "The first release in packaging/org.kestrune.kestrune.metainfo.xml is not ${PROJECT_VERSION}: ${_release}")
endif()

if(UNIX AND NOT APPLE)
  # The modules call into Qt and the C++ library only, so --as-needed would drop libc from them;
  # Debian wants every shared object to name it.
  foreach(_module kestrune_web_engine kestrune_audio kestrune_charts kestrune_network)
    target_link_options(${_module} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endforeach()
endif()

# Manual pages and changelog, compressed as Debian wants them (no name or time stamp inside).
find_program(KESTRUNE_GZIP gzip REQUIRED)
set(_compressed)
foreach(_source man/kestrune.1 man/kestrune-server.1 debian/changelog)
  get_filename_component(_name ${_source} NAME)
  set(_output ${_generated}/${_name}.gz)
  add_custom_command(OUTPUT ${_output}
                     COMMAND ${KESTRUNE_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/${_source} > ${_output}
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${_source} VERBATIM)
  list(APPEND _compressed ${_output})
endforeach()
add_custom_target(kestrune_packaging_files ALL DEPENDS ${_compressed})

# The packaged unit starts the packaged server; server/deploy's copy is for a /usr/local install.
file(READ ${PROJECT_SOURCE_DIR}/server/deploy/kestrune-server@.service _unit)
string(REPLACE "ExecStart=/usr/local/bin/kestrune-server" "ExecStart=/usr/bin/kestrune-server" _unit "${_unit}")
if(NOT _unit MATCHES "ExecStart=/usr/bin/kestrune-server\n")
  message(FATAL_ERROR "server/deploy/kestrune-server@.service has no ExecStart=/usr/local/bin/kestrune-server line")
endif()
file(CONFIGURE OUTPUT ${_generated}/kestrune-server@.service CONTENT "${_unit}" @ONLY)

# The desktop program.
install(TARGETS kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
install(TARGETS kestrune_web_engine kestrune_audio kestrune_charts kestrune_network
        LIBRARY DESTINATION ${KESTRUNE_INSTALL_MODULEDIR} COMPONENT desktop)
install(TARGETS kestrune-server RUNTIME DESTINATION ${KESTRUNE_INSTALL_MODULEDIR} COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrune.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrune.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.kestrune.kestrune.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT desktop)
install(FILES ${_generated}/kestrune.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
install(FILES ${_debian}/copyright ${_generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrune
        COMPONENT desktop)

# The many-learner server.
install(TARGETS kestrune-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${_generated}/kestrune-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${_debian}/copyright ${_generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrune-server
        COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/deploy/nginx-kestrune.conf
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrune-server/examples COMPONENT server)
install(FILES ${_generated}/kestrune-server@.service DESTINATION /lib/systemd/system COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/server/deploy/server.env.example RENAME server.env DESTINATION /etc/kestrune
        COMPONENT server EXCLUDE_FROM_ALL)

# cpack -G DEB in a Release build: build/release/kestrune_<version>_<arch>.deb and
# kestrune-server_<version>_<arch>.deb. scripts/check-packages builds and checks them.
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "Kestrune developers <dev@kestrune.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kestrune.invalid/")
set(CPACK_GENERATOR DEB)
# /etc and /lib/systemd are absolute destinations: staged under DESTDIR, never written on the host.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrune)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; what is loaded or run at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Permissions as Debian wants them (0755 folders) rather than the umask of the machine that builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME kestrune)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION education)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-speech-flite-plugin, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, gstreamer1.0-libav, pocketsphinx-en-us, fonts-material-design-icons-iconfont, ffmpeg, libnotify-bin")
# espeak-ng gives the dictionary sheet its IPA when the dictionary cannot. The session token is
# kept in the Secret Service, reached over the session bus.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "yt-dlp, espeak-ng, default-dbus-session-bus | dbus-session-bus")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "Learn English pronunciation by shadowing captioned videos
Kestrune teaches English pronunciation by shadowing. Pick a captioned YouTube
video and Kestrune cuts it into short timed segments: play the speaker, say
the same sentence, and get a score for the sentence, every word and every
phoneme. Practise single words, look them up in the dictionary, and follow
your progress over days.
.
Recordings are scored offline by the program's own local server, which it
starts and stops by itself, so the learner's voice stays on the machine.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kestrune-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, pocketsphinx-en-us")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "yt-dlp")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql, nginx")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_debian}/kestrune-server/postinst ${_debian}/kestrune-server/postrm ${_debian}/kestrune-server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Kestrune's scoring and ranking server for many learners
kestrune-server scores English learners' recordings down to the phoneme,
offline with PocketSphinx or through Azure Speech, serves captions for the
videos they shadow, and keeps accounts and per-video leaderboards.
.
This package sets a server up for a school, a class or a public board: a
systemd template unit (one instance per port, kestrune-server@8001), the
kestrune system user, its data folder in /var/lib/kestrune and the settings
the instances share in /etc/kestrune/server.env. The instances share one
PostgreSQL database behind a reverse proxy; an example nginx site is in
/usr/share/doc/kestrune-server/examples. One learner's machine needs only
the kestrune package, which carries a server of its own.")
include(CPack)
