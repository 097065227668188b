# Installing: the programs, their man pages, the desktop entry, the AppStream
# metainfo and the program icon in the standard places (GNUInstallDirs), and
# the Debian package CPack makes from that tree (scripts/package).
#
# The interface texts, the version information and the flags are compiled
# in. The one file the window opens at run time is the help page, which it
# finds from its own folder: installed under the data folder, or the copy in
# the build folder (cmake/product.cmake says where; the web addresses are
# set there too).

include(GNUInstallDirs)

set(FENNOWICK_MAINTAINER "BrackenlaySoftware <fennowick@brackenlaysoftware.invalid>" CACHE STRING
    "Maintainer of the Debian package (Name <address>)")

find_program(FENNOWICK_HELP2MAN help2man REQUIRED)
find_program(FENNOWICK_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(FENNOWICK_GZIP gzip REQUIRED)

set(FENNOWICK_DATA_OUT ${CMAKE_BINARY_DIR}/data)
set(FENNOWICK_DESKTOP_OUTPUTS "")

# ---- man pages, from each program's --help ----
# help2man names the page after the first word of the version line; both
# programs print the product name there, so the line is given here instead.
function(fennowick_man_page target summary)
  set(page ${FENNOWICK_DATA_OUT}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FENNOWICK_DATA_OUT}/man
    COMMAND ${FENNOWICK_HELP2MAN} --no-info --no-discard-stderr
            --name ${summary}
            --version-string "${target} ${PROJECT_VERSION}"
            --include ${CMAKE_SOURCE_DIR}/resources/man/${target}.h2m
            --output ${page} $<TARGET_FILE:${target}>
    COMMAND ${FENNOWICK_GZIP} -9nf ${page}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/resources/man/${target}.h2m
    COMMENT "Making the man page of ${target}"
    VERBATIM)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(FENNOWICK_DESKTOP_OUTPUTS ${FENNOWICK_DESKTOP_OUTPUTS} ${page}.gz PARENT_SCOPE)
endfunction()

install(TARGETS fennowick-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The help page covers both programs.
install(FILES ${CMAKE_SOURCE_DIR}/resources/help/index.html DESTINATION ${FENNOWICK_HELP_INSTALL_DIR})
fennowick_man_page(fennowick-cli "find, recover and wipe deleted files on FAT and NTFS volumes")

if(FENNOWICK_GUI)
  install(TARGETS fennowick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  fennowick_man_page(fennowick "find and recover deleted files on FAT and NTFS volumes, in a window")

  # ---- desktop entry and AppStream metainfo ----
  set(metainfo com.brackenlaysoftware.fennowick.metainfo.xml)
  configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/${metainfo}.in
                 ${FENNOWICK_DATA_OUT}/${metainfo} @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/fennowick.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${FENNOWICK_DATA_OUT}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # ---- the icon: the drawing, and the bitmap sizes rendered from it ----
  set(icon_svg ${CMAKE_SOURCE_DIR}/resources/icons/fennowick.svg)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 48 256)
    set(png ${FENNOWICK_DATA_OUT}/icons/${size}x${size}/fennowick.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${FENNOWICK_DATA_OUT}/icons/${size}x${size}
      COMMAND ${FENNOWICK_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
      DEPENDS ${icon_svg}
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND FENNOWICK_DESKTOP_OUTPUTS ${png})
  endforeach()
endif()

add_custom_target(fennowick_install_files ALL DEPENDS ${FENNOWICK_DESKTOP_OUTPUTS})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fennowick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR BrackenlaySoftware)
set(CPACK_PACKAGE_CONTACT ${FENNOWICK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and recover deleted files on FAT and NTFS volumes")
# Lines of the long description, as dpkg shows them; an empty one parts paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
Fennowick reads a FAT12, FAT16, FAT32 or NTFS volume sector by sector
(a USB stick, a memory card, a disk, or an image file of one), lists
every deleted file it can still name with its folder, size, dates and
how much of it is still intact, and writes the files you choose to a
folder of your choice. It can also wipe the traces of chosen deleted
files.

This package holds the desktop program fennowick (Qt 6) and the
command-line program fennowick-cli.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FENNOWICK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FENNOWICK_SITE})
# The libraries the programs link (Qt 6, libblkid, OpenSSL, the C++ runtime)
# are read from the binaries by dpkg-shlibdeps, with the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# udisks2 lets the window open devices without running as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udisks2)
include(CPack)
