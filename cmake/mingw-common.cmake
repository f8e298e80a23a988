# Shared by the MinGW-w64 toolchain files; AFFILIATE_MINGW_TRIPLET names the target.
# The posix thread model: GoogleTest needs std::mutex, which the win32 model of
# GCC 12 lacks. Test programs link winpthread statically; the DLL uses no
# threads and links none of the GCC runtime, which its image test checks.
set(CMAKE_C_COMPILER ${AFFILIATE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AFFILIATE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${AFFILIATE_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${AFFILIATE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The wrapper insists on a WINEPREFIX, which every test sets to one inside the
# build tree: tests never touch a user's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
