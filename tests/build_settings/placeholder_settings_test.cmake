# Which hosts and item codes a release refuses, case by case: cmake -P this.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PlaceholderSettings.cmake)

# host|item code|what the reason must say ("-" for accepted)
set(cases
  "shop.example.net|12345-1|reserved example"
  "SHOP.EXAMPLE.NET|12345-1|reserved example"
  "Shop.Example.Com|12345-1|reserved example"
  "reseller.example|12345-1|reserved example"
  "orders.test|12345-1|reserved example"
  "printer.local|12345-1|reserved example"
  "localhost|12345-1|loopback name"
  "LocalHost|12345-1|loopback name"
  "localhost.localdomain|12345-1|loopback name"
  "shop.localhost|12345-1|loopback name"
  "ip6-localhost|12345-1|loopback name"
  "IP6-Loopback|12345-1|loopback name"
  "localhost6|12345-1|loopback name"
  "localhost6.localdomain6|12345-1|loopback name"
  "shop|12345-1|single label"
  "ip6-allnodes|12345-1|single label"
  "orders.alt|12345-1|special-use"
  "shopxyzabc.onion|12345-1|special-use"
  "127.0.0.1|12345-1|loopback"
  "127.1|12345-1|another form"
  "0x7f.0.0.1|12345-1|another form"
  "2130706433|12345-1|another form"
  "010.0.0.1|12345-1|another form"
  "10.1.2.3|12345-1|private"
  "172.16.0.1|12345-1|private"
  "172.31.255.255|12345-1|private"
  "192.168.1.10|12345-1|private"
  "100.64.0.1|12345-1|carrier-grade NAT"
  "169.254.1.1|12345-1|link-local"
  "192.0.2.10|12345-1|documentation"
  "198.51.100.7|12345-1|documentation"
  "203.0.113.1|12345-1|documentation"
  "0.0.0.0|12345-1|reserved"
  "224.0.0.1|12345-1|multicast"
  "300.1.1.1|12345-1|above 255"
  "shop.reseller-one.com|0000-1|placeholder"
  "shop.reseller-one.com|12345-1|-"
  "Shop.Reseller-One.COM|12345-1|-"
  "orders.example-shop.net|12345-1|-"
  "localhostshop.com|12345-1|-"
  "test-orders.de|12345-1|-"
  "172.32.0.1|12345-1|-"
  "8.8.4.4|12345-1|-"
  "shop2.reseller.co.uk|1-0|-")

set(passes 0)
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 host)
  list(GET fields 1 item)
  list(GET fields 2 expected)
  if(expected STREQUAL "-")
    set(expected "")
  endif()
  affiliate_placeholder_reason("${host}" "${item}" reason)
  if(expected STREQUAL "" AND reason STREQUAL "")
    message("SUCCESS: a release may use host ${host}, item code ${item}")
    math(EXPR passes "${passes} + 1")
  elseif(NOT expected STREQUAL "" AND reason MATCHES "${expected}")
    message("SUCCESS: refuses host ${host}, item code ${item}: ${reason}")
    math(EXPR passes "${passes} + 1")
  else()
    message("ERROR: host ${host}, item code ${item}: expected '${expected}', got '${reason}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
message("${passes} passed, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "placeholder settings: ${failures} case(s) wrong")
endif()
