# Run by CPack on its staging tree, after the install and before the .deb is
# made (CPACK_PRE_BUILD_SCRIPTS): compresses the manual pages and adds the
# packaging changelog, both with `gzip -9n` so that the compressed bytes do
# not depend on when they were made, the log rotation and lintian's
# overrides. The
# changelog's date is SOURCE_DATE_EPOCH when that is set, else the time of
# the run.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

function(stage_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

file(GLOB pages "${root}/share/man/man*/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  stage_gzip("${page}")
endforeach()

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${root}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian")
file(WRITE "${changelog}"
  "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
  "\n"
  "  * Kelvo ${CPACK_PACKAGE_VERSION}, packaged by its own build with CPack.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
stage_gzip("${changelog}")

# The log rotation, a conffile (DebianPackage.cmake).
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/etc/logrotate.d")
file(COPY_FILE "${CPACK_KELVO_LOGROTATE}" "${CPACK_TEMPORARY_DIRECTORY}/etc/logrotate.d/kelvo")

# Lintian expects the first Debian revision to close the bug that announced
# the package to Debian; this one is made by Kelvo's own build and goes to
# no Debian archive, so there is none.
file(WRITE "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
  "${CPACK_PACKAGE_NAME}: initial-upload-closes-no-bugs\n")
