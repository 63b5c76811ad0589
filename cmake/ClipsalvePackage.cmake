# Installing Clipsalve the way Linux desktops find it, and the Debian package made from the same
# installation:
#   <prefix>/lib/clipsalve/                      the bundle (see ClipsalveBundle.cmake)
#   <prefix>/bin/clipsalve, clipsalve-cli        links into it, on the PATH
#   <prefix>/share/applications/clipsalve.desktop  the menu entry and "Open with"
#   <prefix>/share/icons/hicolor/scalable/apps/clipsalve.svg
#   <prefix>/share/mime/packages/clipsalve.xml   the types of raw H.264 and H.265 streams
#   <prefix>/share/man/man1/clipsalve.1.gz, clipsalve-cli.1.gz
# The default prefix, /usr/local, is one desktops read; the package installs under /usr.

set(resources "${PROJECT_SOURCE_DIR}/app/resources")

if(TARGET clipsalve)
  # The desktop entry names the program by its full path, so it works from any prefix, also one
  # that is not on the PATH.
  install(CODE "
    set(CLIPSALVE_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/clipsalve\")
    configure_file(\"${resources}/clipsalve.desktop.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/clipsalve.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/clipsalve.desktop\")
  ")
  install(FILES "${resources}/clipsalve.svg" DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES "${resources}/clipsalve-mime.xml" DESTINATION share/mime/packages
          RENAME clipsalve.xml)
endif()

# Manual pages, compressed as Debian's policy asks.
find_program(CLIPSALVE_GZIP gzip)
if(CLIPSALVE_GZIP)
  set(man_pages)
  foreach(page clipsalve clipsalve-cli)
    set(source "${PROJECT_SOURCE_DIR}/docs/man/${page}.1")
    set(configured "${PROJECT_BINARY_DIR}/man/${page}.1")
    configure_file("${source}" "${configured}" @ONLY)
    add_custom_command(OUTPUT "${configured}.gz"
      COMMAND "${CLIPSALVE_GZIP}" -9 -n -c "${configured}" > "${configured}.gz"
      DEPENDS "${configured}"
      COMMENT "Compressing the manual page ${page}(1)"
      VERBATIM)
    list(APPEND man_pages "${configured}.gz")
  endforeach()
  add_custom_target(clipsalve_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
endif()

# After a direct installation the desktop's caches learn of the entry and the types at once.
# A package leaves that to the triggers of desktop-file-utils and shared-mime-info, and a staged
# installation (DESTDIR) to whoever installs it for real.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(share \"\${CMAKE_INSTALL_PREFIX}/share\")
    find_program(update_desktop update-desktop-database)
    find_program(update_mime update-mime-database)
    if(update_desktop)
      execute_process(COMMAND \"\${update_desktop}\" -q \"\${share}/applications\")
    endif()
    if(update_mime)
      execute_process(COMMAND \"\${update_mime}\" \"\${share}/mime\")
    endif()
    if(NOT update_desktop OR NOT update_mime)
      message(STATUS \"Run update-desktop-database \${share}/applications and update-mime-database \${share}/mime so the desktop offers Clipsalve for videos\")
    endif()
  endif()
")

# `make package`: a .deb for Debian 12 and its relatives.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "clipsalve")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_CONTACT "Clipsalve <clipsalve@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repairs video recordings that were cut short")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "repairs video recordings that were cut short\n"
    " Clipsalve repairs MP4 and MOV recordings, above all from drones and action cameras, whose\n"
    " recording stopped before the file's index was written, and raw H.264/H.265 streams. The\n"
    " damaged file is only read, the video is copied without re-encoding, and the result is a new\n"
    " MP4 file with a report, delivered only after a strict full decode.\n"
    " .\n"
    " This package holds the desktop application (clipsalve) and the command-line tool\n"
    " (clipsalve-cli).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CLIPSALVE_BUILD_NUMBER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the programs link come from dpkg-shlibdeps; what they run or load at run time
# is named here: the tools, and Qt's platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
