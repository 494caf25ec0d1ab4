# The Debian package that `cpack` makes in the build folder, in the shape
# that Debian's lintian accepts: stripped programs, a machine-readable
# copyright file, compressed manual pages, a packaging changelog, and the
# dependencies that dpkg-shlibdeps finds in the programs.
#
# A plain `cmake --install` installs the same files, uncompressed, plus the
# copyright file; what only a .deb needs is done on CPack's staging tree by
# DebianPackageStage.cmake, so an install into /usr/local stays as it is.

set(KELVO_MAINTAINER "Kelvo developers <kelvo@example.org>")

# The copyright file is LICENSE in the copyright format 1.0 (Debian calls
# the MIT license "Expat"), so the licence text lives in one place.
function(kelvo_write_copyright license output)
  file(READ "${license}" text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${license}: no \"Copyright (c)\" line followed by the licence text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE "${output}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${KELVO_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    " ${terms}\n")
endfunction()

kelvo_write_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT "${KELVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gateway between Usenet news and FidoNet echomail areas")
set(CPACK_PACKAGE_DESCRIPTION
"Kelvo carries news between one NNTP news server and the echomail areas
of a FidoNet system, kept as Squish bases or *.MSG directories. Run by
hand or from cron, it imports the unread articles of the subscribed
newsgroups into their areas, posts the areas' unsent messages as Usenet
articles, and fetches the server's list of groups.

kelvo-msgdump lists and prints the messages of an area.")
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A Debian revision makes the package non-native: its changelog is then
# changelog.Debian.gz, as for any package of software made elsewhere.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The trust store that TLS checks a news server's certificate against,
# unless tlscafile names certificates of its own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The log rotation goes where logrotate looks, as a file the sysop may edit
# (a conffile: dpkg keeps the sysop's changes); the stage script puts it
# there, outside the install prefix.
set(CPACK_KELVO_LOGROTATE ${PROJECT_SOURCE_DIR}/examples/kelvo.logrotate)
file(WRITE ${PROJECT_BINARY_DIR}/conffiles "/etc/logrotate.d/kelvo\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageStage.cmake)
include(CPack)
