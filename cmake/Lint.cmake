# Format and clang-tidy checks as tests of the host build, over every source
# file the host compiles (the Windows-only files are formatted, not tidied).
find_program(AFFILIATE_CLANG_FORMAT clang-format)
find_program(AFFILIATE_CLANG_TIDY clang-tidy)
find_program(AFFILIATE_RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14)
file(GLOB_RECURSE affiliate_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/affiliate/*.cpp ${PROJECT_SOURCE_DIR}/affiliate/*.h
  ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.cpp)
if(AFFILIATE_CLANG_FORMAT)
  add_test(NAME clang_format COMMAND ${AFFILIATE_CLANG_FORMAT} --dry-run -Werror ${affiliate_sources})
endif()
if(AFFILIATE_CLANG_TIDY AND AFFILIATE_RUN_CLANG_TIDY)
  # Every file of ours in this build's compile_commands.json, on all cores.
  add_test(NAME clang_tidy
           COMMAND ${AFFILIATE_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${AFFILIATE_CLANG_TIDY}
                   -p ${PROJECT_BINARY_DIR} "^${PROJECT_SOURCE_DIR}/(affiliate|tools|tests)/")
  set_tests_properties(clang_tidy PROPERTIES PROCESSORS 8)
endif()
