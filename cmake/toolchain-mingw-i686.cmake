# Cross-builds 32-bit Windows programs with Debian's MinGW-w64 and runs them
# under Wine, so ctest drives the Windows test programs like native ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(AFFILIATE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# What objdump calls the images this toolchain makes.
set(AFFILIATE_PE_FORMAT pei-i386)
