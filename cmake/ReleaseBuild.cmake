# What a release build adds to the others: Linux programs that run on other
# distributions than the one they were built on, hardened as Debian's
# packages are, and the minimum platform the release states (in
# MANIFEST.txt and the documents; the release test reads the binaries'
# symbol versions against it).
set(AFFILIATE_MINIMUM_GLIBC 2.34)
set(AFFILIATE_MINIMUM_OPENSSL 3.0.0)
set(AFFILIATE_MINIMUM_PLATFORM_LINUX
    "x86-64 Linux with glibc ${AFFILIATE_MINIMUM_GLIBC} or later (Debian 12, Ubuntu 22.04, RHEL 9) and GCC's libgcc_s.so.1; affiliate-serve also OpenSSL ${AFFILIATE_MINIMUM_OPENSSL} or later (libcrypto.so.3)")
set(AFFILIATE_MINIMUM_PLATFORM_WINDOWS
    "affiliate.dll any Windows (it imports from KERNEL32.dll and msvcrt.dll only); affiliate-stamp.exe Windows Vista or later")

if(AFFILIATE_RELEASE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The C++ runtime goes into the programs: only glibc, OpenSSL and GCC's
  # libgcc_s stay the system's, whose interfaces are versioned and kept.
  # libgcc_s is on every glibc system, and a static libgcc would take its
  # unwinder's _dl_find_object from glibc 2.35.
  # --gc-sections drops the parts of libstdc++ that the programs do not use,
  # and with them calls into a newer glibc (arc4random, 2.36).
  add_link_options(-static-libstdc++ -Wl,--gc-sections)
  # The stamp reader ignores a short read on purpose (its buffer is zeroed
  # first), which fortified glibc headers would make an error.
  # Control-flow protection (CET: IBT and shadow stacks) and stack-clash
  # probes as well, which hardening-check looks for.
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Wno-unused-result)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
