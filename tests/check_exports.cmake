# Fails unless the shared library's dynamic symbol table defines exactly the
# three exports. Run as: cmake -DNM=<nm> -DLIBRARY=<file> -P check_exports.cmake
# -DEXPORTS="A;B;..." (sorted) checks another library of the project instead (qzread).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(found "")
foreach(line IN LISTS lines)
    # "<address> <kind> <name>"; absolute (A) entries are linker version nodes.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND found "${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT found)
if(DEFINED EXPORTS)
    set(expected ${EXPORTS})  # another library's exports, sorted
else()
    set(expected QZ_CreateObject QZ_DestroyObject QZ_InputData)
endif()
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
