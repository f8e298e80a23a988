# The release archive, made by CPack from three release trees: this Linux one
# and the two Windows ones named by AFFILIATE_PACKAGE_WINDOWS_X86_DIR and
# AFFILIATE_PACKAGE_WINDOWS_X64_DIR. The build settings are in its name and in
# MANIFEST.txt; SHA256SUMS lists every file in it.
set(AFFILIATE_PACKAGE_WINDOWS_X86_DIR "" CACHE PATH "Release tree of the windows-x86 build")
set(AFFILIATE_PACKAGE_WINDOWS_X64_DIR "" CACHE PATH "Release tree of the windows-x64 build")
foreach(tree AFFILIATE_PACKAGE_WINDOWS_X86_DIR AFFILIATE_PACKAGE_WINDOWS_X64_DIR)
  if(NOT ${tree})
    message(FATAL_ERROR "${tree} must name the Windows release tree to package")
  endif()
endforeach()

string(REPLACE ":" "_" _affiliate_host_for_name "${AFFILIATE_RESELLER_HOST}")
set(CPACK_PACKAGE_NAME affiliate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME
    "affiliate-${PROJECT_VERSION}-${_affiliate_host_for_name}-${AFFILIATE_ITEM_CODE}")
set(CPACK_GENERATOR TGZ ZIP)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${AFFILIATE_PACKAGE_WINDOWS_X86_DIR};affiliate;runtime;/windows-x86"
    "${AFFILIATE_PACKAGE_WINDOWS_X64_DIR};affiliate;runtime;/windows-x64"
    "${PROJECT_BINARY_DIR};affiliate;runtime;/linux-x86_64"
    "${PROJECT_BINARY_DIR};affiliate;docs;/")
# Read by the manifest script, which CPack runs on the staged files.
set(CPACK_AFFILIATE_RESELLER_HOST "${AFFILIATE_RESELLER_HOST}")
set(CPACK_AFFILIATE_ITEM_CODE "${AFFILIATE_ITEM_CODE}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageManifest.cmake)
include(CPack)
