# Format and clang-tidy checks as tests: the host build tidies every source
# file it compiles, a Windows build the Windows-only ones.
find_program(AFFILIATE_CLANG_FORMAT clang-format)
find_program(AFFILIATE_CLANG_TIDY clang-tidy)
find_program(AFFILIATE_RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14)
file(GLOB_RECURSE affiliate_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/affiliate/*.cpp ${PROJECT_SOURCE_DIR}/affiliate/*.h
  ${PROJECT_SOURCE_DIR}/stamping/*.cpp ${PROJECT_SOURCE_DIR}/stamping/*.h
  ${PROJECT_SOURCE_DIR}/serving/*.cpp ${PROJECT_SOURCE_DIR}/serving/*.h
  ${PROJECT_SOURCE_DIR}/edge/wasm/*.cpp ${PROJECT_SOURCE_DIR}/edge/wasm/*.h
  ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.cpp)
if(CMAKE_CROSSCOMPILING)
  # The Windows-only files, once, in the 32-bit build.
  if(AFFILIATE_CLANG_TIDY AND AFFILIATE_RUN_CLANG_TIDY AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # clang reads the MinGW compile commands as they are, given the target and
    # the libstdc++ headers that GCC finds by itself (not GCC's own intrinsics).
    set(extra_args -extra-arg=--target=${AFFILIATE_MINGW_TRIPLET})
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(dir MATCHES "/include/c\\+\\+")
        list(APPEND extra_args -extra-arg=-isystem${dir})
      endif()
    endforeach()
    add_test(NAME clang_tidy_windows
             COMMAND ${AFFILIATE_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${AFFILIATE_CLANG_TIDY}
                     ${extra_args} -p ${PROJECT_BINARY_DIR}
                     "^${PROJECT_SOURCE_DIR}/(affiliate/hook/dll_main|stamping/src/platform_file_windows|tools/affiliate-stamp/(main|console_windows)|tests/windows/|tests/installer/|tests/stamp_tool/|examples/host/)")
    set_tests_properties(clang_tidy_windows PROPERTIES PROCESSORS 4)
  endif()
  return()
endif()
if(AFFILIATE_CLANG_FORMAT)
  add_test(NAME clang_format COMMAND ${AFFILIATE_CLANG_FORMAT} --dry-run -Werror ${affiliate_sources})
endif()
if(AFFILIATE_CLANG_TIDY AND AFFILIATE_RUN_CLANG_TIDY)
  # Every file of ours in this build's compile_commands.json, on all cores.
  add_test(NAME clang_tidy
           COMMAND ${AFFILIATE_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${AFFILIATE_CLANG_TIDY}
                   -p ${PROJECT_BINARY_DIR} "^${PROJECT_SOURCE_DIR}/(affiliate|stamping|serving|tools|tests|examples)/")
  set_tests_properties(clang_tidy PROPERTIES PROCESSORS 8)
  # The edge module, from the wasm preset's tree, which scripts/test.sh
  # builds before the host tests.
  set(edge_tree ${PROJECT_SOURCE_DIR}/build/wasm)
  add_test(NAME clang_tidy_edge
           COMMAND sh -c "test -f \"$0/compile_commands.json\" || { echo \"SKIPPED: no $0; build the wasm preset first\"; exit 77; }; exec \"$1\" -quiet -clang-tidy-binary \"$2\" -p \"$0\" \"$3\""
                   ${edge_tree} ${AFFILIATE_RUN_CLANG_TIDY} ${AFFILIATE_CLANG_TIDY}
                   "^${PROJECT_SOURCE_DIR}/edge/")
  set_tests_properties(clang_tidy_edge PROPERTIES SKIP_RETURN_CODE 77 PROCESSORS 2)
endif()
