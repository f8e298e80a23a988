# Run by CPack on the staged release: writes MANIFEST.txt (version, commit,
# build settings, minimum platform) and, in an archive, SHA256SUMS (every
# file, sorted, so the same files give the same bytes). The Debian package
# keeps its manifest with its documents; dpkg has its own sums.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(manifest "product: affiliate\nversion: ${CPACK_PACKAGE_VERSION}\n")
if(CPACK_AFFILIATE_TEST_RELEASE)
  string(APPEND manifest "release: TEST RELEASE, placeholder settings allowed: not for customers\n")
endif()
string(APPEND manifest
  "commit: ${CPACK_AFFILIATE_COMMIT}\n"
  "reseller host: ${CPACK_AFFILIATE_RESELLER_HOST}\n"
  "item code: ${CPACK_AFFILIATE_ITEM_CODE}\n"
  "order url: https://${CPACK_AFFILIATE_RESELLER_HOST}/softsell/nph-softsell.cgi?item=${CPACK_AFFILIATE_ITEM_CODE}&affiliate=<ID>\n"
  "minimum platform, linux-x86_64: ${CPACK_AFFILIATE_MINIMUM_PLATFORM_LINUX}\n"
  "minimum platform, windows: ${CPACK_AFFILIATE_MINIMUM_PLATFORM_WINDOWS}\n")
if(CPACK_GENERATOR STREQUAL "DEB")
  file(WRITE "${root}/usr/share/doc/affiliate/MANIFEST.txt" "${manifest}")
else()
  file(WRITE "${root}/MANIFEST.txt" "${manifest}")
  file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(SHA256 "${root}/${file}" hash)
    string(APPEND sums "${hash}  ${file}\n")
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
endif()

# Modes as a release wants them, whatever the builder's umask: anyone may
# read every file and enter every directory, programs are executable, and
# only the owner writes. (Under umask 077 the staged tree is the owner's
# alone, and the packaged service could not read its configuration.)
execute_process(COMMAND chmod -R u+rwX,go+rX,go-w "${root}" RESULT_VARIABLE chmodded)
if(chmodded)
  message(FATAL_ERROR "cannot set the staged files' modes")
endif()

# Every staged file and directory gets the same time, SOURCE_DATE_EPOCH (the
# release script sets it to the commit's time), so that the archives
# themselves come out the same from two builds.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${root}" ${entries}
                  RESULT_VARIABLE touched)
  if(touched)
    message(FATAL_ERROR "cannot set the staged files' times")
  endif()
endif()
