# Read by CPack for each generator: the Debian package holds the Linux tree
# alone, installed under /usr, with its own files (units, configuration,
# copyright); the archives hold what Packaging.cmake lists.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_AFFILIATE_LINUX_TREE};affiliate;runtime;/"
      "${CPACK_AFFILIATE_LINUX_TREE};affiliate;manuals;/"
      "${CPACK_AFFILIATE_LINUX_TREE};affiliate;docs;/"
      "${CPACK_AFFILIATE_LINUX_TREE};affiliate;debian;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

# A .zip keeps local times: the same for every builder, wherever they are.
set(ENV{TZ} UTC0)
