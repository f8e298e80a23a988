# Which build settings no customer's order page may lead to: placeholders,
# and hosts that are not the reseller's public server. A release refuses
# them unless it is a test release.
#
# affiliate_placeholder_reason(HOST ITEM_CODE OUT): sets OUT to why the
# settings cannot go into a release, or to "" when they can. HOST is the
# host name without its port, in any case.
function(affiliate_placeholder_reason host item_code out)
  string(TOLOWER "${host}" name)
  set(reason "")
  if(item_code STREQUAL "0000-1")
    set(reason "the item code 0000-1 is the placeholder")
  elseif(name MATCHES "(^|\\.)localhost$" OR name MATCHES "^localhost\\."
         OR name MATCHES "^(ip6-localhost|ip6-loopback|localhost6|localhost6\\.localdomain6)$")
    # Every name Debian's /etc/hosts gives the loopback addresses.
    set(reason "reseller host ${host} is a loopback name")
  elseif(name MATCHES "(^|\\.)(example|test|invalid|local|localdomain|internal|lan|home\\.arpa|alt|onion)$"
         OR name MATCHES "(^|\\.)example\\.(com|net|org)$")
    set(reason "reseller host ${host} is in a reserved example, test, local or special-use domain")
  elseif(name MATCHES "(^|\\.)(0x[0-9a-f]*|[0-9]+)$")
    # A browser takes a host whose last label is a number for an IPv4
    # address, in forms such as 127.1 or 0x7f.0.0.1: only a.b.c.d is clear.
    _affiliate_address_reason("${name}" reason)
    if(reason)
      set(reason "reseller host ${host} is ${reason}")
    endif()
  endif()
  if(NOT reason AND NOT name MATCHES "\\.")
    # A name of one label (shop, ip6-allnodes) is one a local resolver
    # completes or a local network answers, never the reseller's server.
    set(reason "reseller host ${host} is a single label, not a public host name")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# Why an IPv4 address cannot be the reseller's public server, or "".
function(_affiliate_address_reason address out)
  set(octet "(0|[1-9][0-9]?[0-9]?)")
  if(NOT address MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    set(${out} "an IPv4 address in another form than a.b.c.d" PARENT_SCOPE)
    return()
  endif()
  set(a ${CMAKE_MATCH_1})
  set(b ${CMAKE_MATCH_2})
  set(c ${CMAKE_MATCH_3})
  set(d ${CMAKE_MATCH_4})
  set(reason "")
  if(a GREATER 255 OR b GREATER 255 OR c GREATER 255 OR d GREATER 255)
    set(reason "not an IPv4 address (a part above 255)")
  elseif(a EQUAL 127)
    set(reason "a loopback address")
  elseif(a EQUAL 10 OR (a EQUAL 172 AND b GREATER_EQUAL 16 AND b LESS_EQUAL 31)
         OR (a EQUAL 192 AND b EQUAL 168))
    set(reason "a private address")
  elseif(a EQUAL 100 AND b GREATER_EQUAL 64 AND b LESS_EQUAL 127)
    set(reason "a carrier-grade NAT address")
  elseif(a EQUAL 169 AND b EQUAL 254)
    set(reason "a link-local address")
  elseif((a EQUAL 192 AND b EQUAL 0 AND c EQUAL 2) OR (a EQUAL 198 AND b EQUAL 51 AND c EQUAL 100)
         OR (a EQUAL 203 AND b EQUAL 0 AND c EQUAL 113))
    set(reason "a documentation address")
  elseif(a EQUAL 0 OR (a EQUAL 192 AND b EQUAL 0 AND c EQUAL 0)
         OR (a EQUAL 198 AND (b EQUAL 18 OR b EQUAL 19)) OR a GREATER_EQUAL 224)
    set(reason "a reserved, benchmarking or multicast address")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()
