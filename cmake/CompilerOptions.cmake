# affiliate_warnings: the warnings every target of ours compiles with, for
# the compilers that know them. They become errors only where the project's
# presets and CI ask for that (CMAKE_COMPILE_WARNING_AS_ERROR), never for
# someone who builds with another build type or compiler.
add_library(affiliate_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(affiliate_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wcast-qual -Wformat=2 -Wnon-virtual-dtor -Wold-style-cast)
endif()
target_compile_features(affiliate_warnings INTERFACE cxx_std_17)

option(AFFILIATE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(AFFILIATE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The standard library's own bounds checks, for what the sanitizers see
  # only as reads inside a container's capacity.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(NOT WIN32)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

if(WIN32)
  # Nothing from the GCC runtimes may become a DLL dependency of ours.
  add_link_options(-static-libgcc -static-libstdc++)
  # Programs carry their runtimes too, so Wine needs no MinGW DLLs beside them.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")
endif()

# Reproducible output: no build paths in what we compile (the same bytes from
# any checkout or build directory) and no link timestamps in PE images.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
