# Checks qzstream.dll's tables: it exports exactly the three functions under
# their plain names, imports only system DLLs, and carries its version.
# Run as: cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -DVERSION=<x.y.z> -P check_dll.cmake
# -DEXPORTS="A;B;..." (sorted) checks another DLL of the project instead (qzread.dll).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()

# Export names: the lines after "[Ordinal/Name Pointer] Table", "\t[   0] NAME".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
    message(FATAL_ERROR "no export name table in ${LIBRARY}")
endif()
string(SUBSTRING "${dump}" ${at} -1 names)
string(REGEX MATCHALL "\n[\t ]+\\[ *[0-9]+\\] [^\n]+" entries "${names}")
set(exports "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n[\t ]+\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
endforeach()
list(SORT exports)
if(DEFINED EXPORTS)
    set(expected ${EXPORTS})  # another library's exports, sorted
else()
    set(expected QZ_CreateObject QZ_DestroyObject QZ_InputData)
endif()
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "exported: ${exports}\nexpected: ${expected}")
endif()

# Imports: only the system's own DLLs, no compiler runtime.
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
set(allowed kernel32.dll msvcrt.dll)
foreach(entry IN LISTS dlls)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "imports ${dll}: ${dlls}")
    endif()
endforeach()

# The version resource holds its strings in UTF-16LE: look for the version
# right after its key, as windres lays them out.
function(utf16_hex text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()
file(READ "${LIBRARY}" image HEX)
utf16_hex("ProductVersion" key)
utf16_hex("${VERSION}" value)
if(NOT image MATCHES "${key}(0000)+${value}0000")
    message(FATAL_ERROR "no ProductVersion ${VERSION} resource in ${LIBRARY}")
endif()
message(STATUS "exports: ${exports}; imports: ${dlls}; version ${VERSION}")
