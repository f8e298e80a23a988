# The release, made by CPack from three release trees: this Linux one and
# the two Windows ones named by AFFILIATE_PACKAGE_WINDOWS_X86_DIR and
# AFFILIATE_PACKAGE_WINDOWS_X64_DIR. The archives (.tar.gz, .zip) hold all
# three; the Debian package (DebianPackage.cmake) the Linux programs. The
# build settings, and for a test release "-test", are in their names;
# MANIFEST.txt says what was built from which commit, for which platforms.
set(AFFILIATE_PACKAGE_WINDOWS_X86_DIR "" CACHE PATH "Release tree of the windows-x86 build")
set(AFFILIATE_PACKAGE_WINDOWS_X64_DIR "" CACHE PATH "Release tree of the windows-x64 build")
foreach(tree AFFILIATE_PACKAGE_WINDOWS_X86_DIR AFFILIATE_PACKAGE_WINDOWS_X64_DIR)
  if(NOT ${tree})
    message(FATAL_ERROR "${tree} must name the Windows release tree to package")
  endif()
endforeach()

# Host names know no case: one release a host, however it was written.
string(TOLOWER "${AFFILIATE_RESELLER_HOST}" _affiliate_host_for_name)
string(REPLACE ":" "_" _affiliate_host_for_name "${_affiliate_host_for_name}")
set(CPACK_PACKAGE_NAME affiliate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME
    "affiliate-${PROJECT_VERSION}-${_affiliate_host_for_name}-${AFFILIATE_ITEM_CODE}")
if(AFFILIATE_TEST_RELEASE)
  string(APPEND CPACK_PACKAGE_FILE_NAME "-test")
endif()
set(CPACK_GENERATOR TGZ ZIP DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${AFFILIATE_PACKAGE_WINDOWS_X86_DIR};affiliate;runtime;/windows-x86"
    "${AFFILIATE_PACKAGE_WINDOWS_X64_DIR};affiliate;runtime;/windows-x64"
    "${PROJECT_BINARY_DIR};affiliate;runtime;/linux-x86_64"
    "${PROJECT_BINARY_DIR};affiliate;bundled;/linux-x86_64"
    "${PROJECT_BINARY_DIR};affiliate;manuals;/linux-x86_64"
    "${PROJECT_BINARY_DIR};affiliate;docs;/"
    "${PROJECT_BINARY_DIR};affiliate;license;/")

# The commit the release is built from, as git knows it.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE _affiliate_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _affiliate_no_git ERROR_QUIET)
if(_affiliate_no_git)
  set(_affiliate_commit "unknown (not built from a git checkout)")
else()
  execute_process(COMMAND git status --porcelain WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _affiliate_changes ERROR_QUIET)
  if(_affiliate_changes)
    string(APPEND _affiliate_commit " with uncommitted changes")
  endif()
endif()
message(STATUS "affiliate: commit ${_affiliate_commit}")

# Read by the scripts that CPack runs on the staged files.
set(CPACK_AFFILIATE_RESELLER_HOST "${AFFILIATE_RESELLER_HOST}")
set(CPACK_AFFILIATE_ITEM_CODE "${AFFILIATE_ITEM_CODE}")
set(CPACK_AFFILIATE_TEST_RELEASE "${AFFILIATE_TEST_RELEASE}")
set(CPACK_AFFILIATE_COMMIT "${_affiliate_commit}")
set(CPACK_AFFILIATE_MINIMUM_PLATFORM_LINUX "${AFFILIATE_MINIMUM_PLATFORM_LINUX}")
set(CPACK_AFFILIATE_MINIMUM_PLATFORM_WINDOWS "${AFFILIATE_MINIMUM_PLATFORM_WINDOWS}")
set(CPACK_AFFILIATE_LINUX_TREE "${PROJECT_BINARY_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageManifest.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageGenerators.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
include(CPack)
