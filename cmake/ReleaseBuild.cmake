# What a release build adds to the others: Linux programs that run on other
# distributions than the one they were built on, hardened as Debian's
# packages are, and the minimum platform the release states (in
# MANIFEST.txt and the documents; the release test reads the binaries'
# symbol versions against it).
set(AFFILIATE_MINIMUM_GLIBC 2.34)
set(AFFILIATE_MINIMUM_OPENSSL 3.0.0)
set(AFFILIATE_MINIMUM_PLATFORM_LINUX
    "x86-64 Linux with glibc ${AFFILIATE_MINIMUM_GLIBC} or later (Debian 12, Ubuntu 22.04, RHEL 9); affiliate-serve also OpenSSL ${AFFILIATE_MINIMUM_OPENSSL} or later (libcrypto.so.3)")
set(AFFILIATE_MINIMUM_PLATFORM_WINDOWS
    "affiliate.dll any Windows (it imports from KERNEL32.dll and msvcrt.dll only); affiliate-stamp.exe Windows Vista or later")

if(AFFILIATE_RELEASE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The C++ runtime goes into the programs: only glibc and OpenSSL stay the
  # system's, whose interfaces are versioned and kept.
  add_link_options(-static-libstdc++ -static-libgcc)
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
