# Where the shipped files go when installed: programs and the DLL in bin/,
# the documentation, the license and the examples in share/doc/affiliate/.
include(GNUInstallDirs)
if(TARGET affiliate)
  install(TARGETS affiliate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(TARGETS affiliate-stamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The download server, Linux only, with its example unit, configuration and
# TLS proxy site beside it.
if(TARGET affiliate-serve)
  install(TARGETS affiliate-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES examples/serve/affiliate-serve.service examples/serve/affiliate-serve.conf
                examples/serve/nginx-tls.conf
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/serve COMPONENT runtime)
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES examples/nsis/affiliate-example.nsi
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nsis COMPONENT docs)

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
