# Builds the edge module for wasm32-wasi with Debian's clang, its wasi-libc
# and its libc++ for WebAssembly (the packages scripts/install-deps.sh pins:
# one libc++-N-dev-wasm32 at a time, of the clang in use).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(AFFILIATE_WASM ON)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# wasi-libc lives in /usr/include/wasm32-wasi and /usr/lib/wasm32-wasi.
set(CMAKE_SYSROOT /usr)
# No exceptions: the library reports through Status, and the module then
# has no imports at all.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
