# Where the shipped files go when installed: programs and the DLL in bin/,
# manual pages in share/man/, and in share/doc/affiliate/ the documents for
# those who use the programs (not the developers'), the license and the
# examples. Components: runtime (a tree's programs), manuals, docs,
# license, bundled (the libraries the release archive carries), and debian
# (the Debian package's own files: never installed but for the package).
include(GNUInstallDirs)
if(TARGET affiliate)
  install(TARGETS affiliate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(TARGETS affiliate-stamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The download server, Linux only, with its example units, configuration and
# TLS proxy site beside it.
if(TARGET affiliate-serve)
  install(TARGETS affiliate-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  file(GLOB AFFILIATE_SERVE_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/serve/*)
  install(FILES ${AFFILIATE_SERVE_EXAMPLES}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/serve COMPONENT runtime)
endif()
# The download report. It links simdjson's shared library (Debian has no
# static one): the Debian package depends on Debian's, and the release
# archive carries a copy in lib/, which the program finds beside it. The
# package's program goes without that search path (its debian component
# removes it), as Debian's policy asks.
if(TARGET affiliate-report)
  set_target_properties(affiliate-report PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS affiliate-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  get_target_property(simdjson_soname simdjson::simdjson IMPORTED_SONAME_RELWITHDEBINFO)
  if(NOT simdjson_soname)
    set(simdjson_soname libsimdjson.so)
  endif()
  install(FILES $<TARGET_FILE:simdjson::simdjson> DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME ${simdjson_soname} COMPONENT bundled EXCLUDE_FROM_ALL)
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/affiliate-report\")"
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()
foreach(page IN LISTS AFFILIATE_MANUAL_PAGES)
  string(REGEX MATCH "[1-9]$" section "${page}")
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT manuals)
endforeach()

# Every page under docs/ but the developers' own.
file(GLOB AFFILIATE_USER_DOCUMENTS ${PROJECT_SOURCE_DIR}/docs/*.md)
list(FILTER AFFILIATE_USER_DOCUMENTS EXCLUDE REGEX "/development\\.md$")
install(FILES ${AFFILIATE_USER_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(DIRECTORY examples/nsis examples/host examples/library
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# The stamping library for other CMake projects:
#   find_package(affiliate CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE affiliate::stamping)
# It carries the DLL's stamp layout and order page (affiliate::core) inside.
install(TARGETS affiliate_stamping affiliate_planning affiliate_core EXPORT affiliateTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY stamping/include/ stamping/planning/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
set(AFFILIATE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/affiliate)
install(EXPORT affiliateTargets NAMESPACE affiliate:: DESTINATION ${AFFILIATE_CMAKE_PACKAGE_DIR}
        COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/affiliateConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/affiliateConfig.cmake
                              INSTALL_DESTINATION ${AFFILIATE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/affiliateConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/affiliateConfig.cmake
              ${PROJECT_BINARY_DIR}/affiliateConfigVersion.cmake
        DESTINATION ${AFFILIATE_CMAKE_PACKAGE_DIR} COMPONENT development)
