# The Debian package "affiliate" of the Linux programs, made by CPack's DEB
# generator: affiliate-stamp and affiliate-serve in /usr/bin, their manual
# pages, the systemd units of examples/serve/ (every *.service and *.socket
# there, running /usr/bin's program), and the example configuration as the
# conffile /etc/affiliate-serve/affiliate-serve.conf, which an upgrade
# keeps as the administrator left it. The service runs as a dynamic user
# (DynamicUser=yes): the package creates no account. The maintainer
# scripts (packaging/debian/) keep track of the units' enable links and
# restart the servers in turn on an upgrade, never their socket.
set(_affiliate_placeholder_maintainer "affiliate release builder <release@affiliate.invalid>")
set(AFFILIATE_PACKAGE_MAINTAINER "${_affiliate_placeholder_maintainer}"
    CACHE STRING "The Debian package's maintainer: the vendor who makes the release")
# Whoever installs a reseller's package is told who made it: a release
# names its vendor, in the Debian form "Name <address>".
if(AFFILIATE_RELEASE AND NOT AFFILIATE_TEST_RELEASE)
  if(AFFILIATE_PACKAGE_MAINTAINER STREQUAL _affiliate_placeholder_maintainer)
    message(FATAL_ERROR
      "Refusing a release with the placeholder maintainer '${AFFILIATE_PACKAGE_MAINTAINER}': give "
      "-DAFFILIATE_PACKAGE_MAINTAINER=\"Your Name <you@your-company.com>\"")
  elseif(NOT AFFILIATE_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^ <>] <[^<>@ ]+@([^<>@ ]+)>$")
    message(FATAL_ERROR
      "AFFILIATE_PACKAGE_MAINTAINER='${AFFILIATE_PACKAGE_MAINTAINER}' is not \"Name <address>\"")
  else()
    affiliate_placeholder_reason("${CMAKE_MATCH_1}" "" _affiliate_reason)
    if(_affiliate_reason)
      message(FATAL_ERROR
        "Refusing a release whose maintainer's address is a placeholder: "
        "${_affiliate_reason}" " (in AFFILIATE_PACKAGE_MAINTAINER)")
    endif()
  endif()
endif()
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
# The package's version: a test release's sorts below the release itself
# (1.0.0~test < 1.0.0), so that installing the real one upgrades it.
set(AFFILIATE_DEBIAN_VERSION ${PROJECT_VERSION})
if(AFFILIATE_TEST_RELEASE)
  string(APPEND AFFILIATE_DEBIAN_VERSION "~test")
endif()

# The units, with the program where the package puts it.
file(GLOB units ${PROJECT_SOURCE_DIR}/examples/serve/*.service
                ${PROJECT_SOURCE_DIR}/examples/serve/*.socket)
# The units that can be enabled (an [Install] section; the server's
# template is started by affiliate-serve.service) are the ones whose links
# the maintainer scripts keep track of.
set(AFFILIATE_DEBIAN_UNITS "")
foreach(unit IN LISTS units)
  get_filename_component(name ${unit} NAME)
  file(READ ${unit} text)
  string(REPLACE "/usr/local/bin/" "/usr/bin/" text "${text}")
  # The example's note on installing it by hand is not for the package's copy.
  string(REGEX REPLACE "\n# By hand, install [^\n]*\n(#[^\n]*\n)*# package does that\\.\n#\n"
         "\n" text "${text}")
  file(WRITE ${debian_dir}/units/${name} "${text}")
  install(FILES ${debian_dir}/units/${name} DESTINATION /lib/systemd/system
          COMPONENT debian EXCLUDE_FROM_ALL)
  if(text MATCHES "\n\\[Install\\]\n")
    string(APPEND AFFILIATE_DEBIAN_UNITS " ${name}")
  endif()
endforeach()
string(STRIP "${AFFILIATE_DEBIAN_UNITS}" AFFILIATE_DEBIAN_UNITS)

install(FILES ${PROJECT_SOURCE_DIR}/examples/serve/affiliate-serve.conf
        DESTINATION /etc/affiliate-serve COMPONENT debian EXCLUDE_FROM_ALL)
file(WRITE ${debian_dir}/control/conffiles "/etc/affiliate-serve/affiliate-serve.conf\n")
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${debian_dir}/control/${script}
                 @ONLY)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME affiliate COMPONENT debian EXCLUDE_FROM_ALL)

# Debian's own documents: the license as copyright, and a changelog.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright COMPONENT debian EXCLUDE_FROM_ALL)
string(TIMESTAMP AFFILIATE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f ${debian_dir}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot compress ${debian_dir}/changelog")
endif()
install(FILES ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_NAME affiliate)
set(CPACK_DEBIAN_PACKAGE_VERSION ${AFFILIATE_DEBIAN_VERSION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AFFILIATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stamp setup files with affiliate IDs, and serve them stamped")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "affiliate-stamp sets, shows and clears the affiliate ID at the end of a
Windows setup file, inside its Authenticode signature when it is signed,
so that the affiliate DLL of the installed product hands it to the
reseller's order page. affiliate-serve is an HTTP server that sends every
affiliate's download of a setup file stamped with the affiliate's ID.
.
This build leads to the order pages of reseller host ${AFFILIATE_RESELLER_HOST},
item code ${AFFILIATE_ITEM_CODE}.")
# Depends from the programs' needs (glibc and OpenSSL's libcrypto), and
# deb-systemd-helper for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_dir}/control/conffiles ${debian_dir}/control/postinst ${debian_dir}/control/prerm
    ${debian_dir}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
