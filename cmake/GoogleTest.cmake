# GoogleTest for the tests: built from Debian's source package where it is
# there, the one way to have it for the Windows builds too (there is no
# prebuilt MinGW copy), and otherwise the installed package. No downloads.
set(AFFILIATE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(EXISTS ${AFFILIATE_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${AFFILIATE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own sources are not ours to hold to our warnings.
  foreach(target gtest gtest_main)
    set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  endforeach()
else()
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest is missing: install libgtest-dev (it brings the sources "
                        "to ${AFFILIATE_GTEST_SOURCE_DIR}), or configure with -DBUILD_TESTING=OFF")
  endif()
endif()
