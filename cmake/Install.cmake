# Where the shipped files go when installed: programs and the DLL in bin/,
# the documentation, the license and the NSIS example in share/doc/affiliate/.
include(GNUInstallDirs)
if(TARGET affiliate)
  install(TARGETS affiliate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(TARGETS affiliate-stamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES examples/nsis/affiliate-example.nsi
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nsis COMPONENT docs)
