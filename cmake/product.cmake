# The product's addresses on the web and where its help page lies, in one
# place: the programs see them through the generated header product_config.h,
# the installed files (the metainfo, the Debian package) through these
# variables. Each address may be set on its own; the ones left empty follow
# from the home page.

include(GNUInstallDirs)

set(FENNOWICK_HOMEPAGE "https://brackenlaysoftware.invalid/fennowick" CACHE STRING
    "Address of the program's home page; docs/ is published under it (the metainfo's screenshots)")
set(FENNOWICK_DOWNLOAD_URL "" CACHE STRING
    "Download page the Update button opens (empty: the home page followed by /download)")
set(FENNOWICK_HELP_URL "" CACHE STRING
    "Online help page, opened when the installed help page is missing (empty: the home page followed by /help)")
set(FENNOWICK_SUPPORT_MAIL "" CACHE STRING
    "Support mail address (empty: support@ the home page's host)")

# FENNOWICK_SITE: the home page without a closing slash, for the addresses
# made from it.
string(REGEX REPLACE "/+$" "" FENNOWICK_SITE "${FENNOWICK_HOMEPAGE}")
if(NOT FENNOWICK_SITE MATCHES "^https?://([^/:?#]+)")
  message(FATAL_ERROR "FENNOWICK_HOMEPAGE must be an http or https address, not '${FENNOWICK_HOMEPAGE}'")
endif()
set(fennowick_host "${CMAKE_MATCH_1}")
if(NOT FENNOWICK_DOWNLOAD_URL)
  set(FENNOWICK_DOWNLOAD_URL "${FENNOWICK_SITE}/download")
endif()
if(NOT FENNOWICK_HELP_URL)
  set(FENNOWICK_HELP_URL "${FENNOWICK_SITE}/help")
endif()
if(NOT FENNOWICK_SUPPORT_MAIL)
  string(REGEX REPLACE "^www\\." "" fennowick_mail_host "${fennowick_host}")
  set(FENNOWICK_SUPPORT_MAIL "support@${fennowick_mail_host}")
endif()

# The values become C++ string literals and XML text: refuse what would
# break either instead of escaping it.
foreach(name FENNOWICK_HOMEPAGE FENNOWICK_DOWNLOAD_URL FENNOWICK_HELP_URL)
  if(NOT ${name} MATCHES "^https?://[^/:?#]+" OR ${name} MATCHES "[\"\\\\<>& \t]")
    message(FATAL_ERROR "${name} must be an http or https address without blanks, quotes, \\, <, > or &: '${${name}}'")
  endif()
endforeach()
if(NOT FENNOWICK_SUPPORT_MAIL MATCHES "^[^@ \t\"\\\\<>&]+@[^@ \t\"\\\\<>&]+$")
  message(FATAL_ERROR "FENNOWICK_SUPPORT_MAIL must be one mail address (name@host): '${FENNOWICK_SUPPORT_MAIL}'")
endif()

# The help page is installed here; the program looks for it from the folder
# it runs from, so the path is kept relative to the programs' folder.
set(FENNOWICK_HELP_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/fennowick/help)
file(RELATIVE_PATH FENNOWICK_HELP_FROM_BINDIR
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/fennowick/help/index.html)
# The copy made in the build folder, beside the programs built there.
set(FENNOWICK_HELP_IN_BUILD help/index.html)

configure_file(${CMAKE_SOURCE_DIR}/cmake/product_config.h.in ${CMAKE_BINARY_DIR}/generated/product_config.h @ONLY)
