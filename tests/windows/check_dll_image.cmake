# Checks the built DLL against what a setup program on any Windows needs:
#   cmake -DDLL=... -DOBJDUMP=... -DEXPECTED_FORMAT=pei-i386 -P check_dll_image.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()
set(problems "")

if(NOT headers MATCHES "file format ${EXPECTED_FORMAT}")
  list(APPEND problems "not a ${EXPECTED_FORMAT} image")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
set(allowed_imports KERNEL32.dll msvcrt.dll)
foreach(import IN LISTS imports)
  if(NOT import IN_LIST allowed_imports)
    list(APPEND problems "imports ${import}; only KERNEL32.dll and msvcrt.dll are on every Windows")
  endif()
endforeach()

# The export table lists "[Ordinal/Name Pointer] Table" rows as "[   0] Name".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" _ "${headers}")
string(REGEX MATCHALL "\\][^\n]+" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE "^\\] *" "")
list(TRANSFORM names REPLACE "^\\+base\\[ *[0-9]+\\] *[0-9a-f]+ *" "")
if(NOT names STREQUAL "OnInstallation")
  list(APPEND problems "exports '${names}', expected exactly OnInstallation")
endif()
if(NOT headers MATCHES "Ordinal Base[ \t]+1\n")
  list(APPEND problems "export ordinal base is not 1")
endif()

execute_process(COMMAND ${OBJDUMP} -t ${DLL} OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "no symbols")
  list(APPEND problems "not stripped")
endif()

file(SIZE ${DLL} size)
if(size GREATER 16384)
  list(APPEND problems "${size} bytes, more than 16 KiB")
endif()

if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${DLL}: ${text}")
endif()
message(STATUS "${DLL}: ${EXPECTED_FORMAT}, imports ${imports}, exports ${names}, ${size} bytes")
