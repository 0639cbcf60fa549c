# What `cmake --install` lays out and what the Debian package holds: the program with the
# server and its modules (web engine, audio, charts, network) beside it (the program starts the one and loads the
# others from its own folder), the desktop entry, its icon and AppStream metadata, and the icon font
# the program carries inside.
include(GNUInstallDirs)

install(TARGETS kestrune-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules the program loads from its own folder when a screen first needs them.
install(TARGETS kestrune_web_engine kestrune_audio kestrune_charts kestrune_network LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrune.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrune.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrune.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KESTRUNE_MATERIAL_ICONS_FONT} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrune/fonts)

set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "Kestrune developers <dev@kestrune.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Learn English pronunciation by shadowing captioned videos")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
# Libraries come from dpkg-shlibdeps; what is loaded or run at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-speech-flite-plugin, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, gstreamer1.0-libav, pocketsphinx-en-us, ffmpeg, libnotify-bin")
# espeak-ng gives the dictionary sheet its IPA when the dictionary cannot.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp, espeak-ng")
include(CPack)
