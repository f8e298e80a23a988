# Cross-builds 64-bit Windows programs with Debian's MinGW-w64 and runs them
# under 64-bit Wine, for setup programs that are themselves 64-bit.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(AFFILIATE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# What objdump calls the images this toolchain makes.
set(AFFILIATE_PE_FORMAT pei-x86-64)
