# The two build settings baked into the order page. Both land inside a
# single-quoted HTML attribute and a URL, so they are checked here: whatever
# passes cannot break the page's markup.
set(AFFILIATE_RESELLER_HOST "reseller.example.com" CACHE STRING
    "Host name (with an optional :port) of the reseller's order server")
set(AFFILIATE_ITEM_CODE "0000-1" CACHE STRING
    "The product's item code at the reseller: digits, a hyphen, digits")

set(_affiliate_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
if(AFFILIATE_RESELLER_HOST MATCHES "[^ -~]")
  message(FATAL_ERROR
    "AFFILIATE_RESELLER_HOST='${AFFILIATE_RESELLER_HOST}' has letters outside ASCII: give an "
    "internationalized name in its xn-- form (xn--bcher-kva.example for bücher.example; "
    "idn2 prints it)")
endif()
if(NOT AFFILIATE_RESELLER_HOST MATCHES "^${_affiliate_label}(\\.${_affiliate_label})*(:[0-9]+)?$")
  message(FATAL_ERROR
    "AFFILIATE_RESELLER_HOST='${AFFILIATE_RESELLER_HOST}' is not a host name: use letters, "
    "digits, hyphens and dots, with an optional :port (for example shop.example.com:8443)")
endif()
string(REGEX REPLACE ":[0-9]+$" "" _affiliate_host_name "${AFFILIATE_RESELLER_HOST}")
string(LENGTH "${_affiliate_host_name}" _affiliate_host_length)
if(_affiliate_host_length GREATER 253)
  message(FATAL_ERROR "AFFILIATE_RESELLER_HOST is ${_affiliate_host_length} characters long; "
                      "a host name has at most 253")
endif()
if(AFFILIATE_RESELLER_HOST MATCHES ":([0-9]+)$")
  if(CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "AFFILIATE_RESELLER_HOST='${AFFILIATE_RESELLER_HOST}': port ${CMAKE_MATCH_1} "
                        "is not a port a browser can reach (1 to 65535)")
  endif()
endif()
if(NOT AFFILIATE_ITEM_CODE MATCHES "^[0-9]+-[0-9]+$")
  message(FATAL_ERROR
    "AFFILIATE_ITEM_CODE='${AFFILIATE_ITEM_CODE}' is not an item code: use digits, a hyphen "
    "and digits (for example 12345-1)")
endif()

# A release must not lead customers to an example domain or a private host
# by mistake; a test release may, and says so in its name and manifest.
option(AFFILIATE_RELEASE "This is a release build" OFF)
option(AFFILIATE_ALLOW_PLACEHOLDER_SETTINGS
       "Make a test release, which may use placeholder build settings" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/PlaceholderSettings.cmake)
if(AFFILIATE_RELEASE AND NOT AFFILIATE_ALLOW_PLACEHOLDER_SETTINGS)
  affiliate_placeholder_reason("${_affiliate_host_name}" "${AFFILIATE_ITEM_CODE}" _affiliate_reason)
  if(_affiliate_reason)
    message(FATAL_ERROR
      "Refusing a release with placeholder build settings: ${_affiliate_reason}. Give the "
      "reseller's -DAFFILIATE_RESELLER_HOST=... and -DAFFILIATE_ITEM_CODE=..., or "
      "-DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON for a test release")
  endif()
endif()
set(AFFILIATE_TEST_RELEASE OFF)
if(AFFILIATE_RELEASE AND AFFILIATE_ALLOW_PLACEHOLDER_SETTINGS)
  set(AFFILIATE_TEST_RELEASE ON)
  message(STATUS "affiliate: a test release, not for customers")
endif()

message(STATUS "affiliate: reseller host ${AFFILIATE_RESELLER_HOST}")
message(STATUS "affiliate: item code ${AFFILIATE_ITEM_CODE}")

configure_file(${PROJECT_SOURCE_DIR}/affiliate/version.h.in
               ${PROJECT_BINARY_DIR}/generated/affiliate/version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/affiliate/output/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/affiliate/output/build_settings.h @ONLY)
