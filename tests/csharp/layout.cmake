# Writes what one C compiler makes of the records in layout.c, a line per
# number: "QZ_FrameInfo 80" for a size, "QZ_FrameInfo.nOutLen 24" for an
# offset. The compiler only writes assembly, so cross compilers serve too.
# Run as: cmake -DCOMPILER=<cc> -DSOURCE=<layout.c> "-DINCLUDES=<dir;...>"
#   -DOUTPUT=<file> -P layout.cmake
cmake_minimum_required(VERSION 3.25)
set(flags "")
foreach(dir IN LISTS INCLUDES)
    list(APPEND flags "-I${dir}")
endforeach()
execute_process(COMMAND "${COMPILER}" -S -o - ${flags} "${SOURCE}"
    OUTPUT_VARIABLE assembly ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${COMPILER} failed on ${SOURCE}:\n${errors}")
endif()
string(REGEX MATCHALL "\n[ \t]+\\.long[ \t]+[0-9]+" numbers "${assembly}")

file(STRINGS "${SOURCE}" entries REGEX "^    [FS]\\(")
list(LENGTH entries count)
list(LENGTH numbers found)
if(NOT count EQUAL found)
    message(FATAL_ERROR "${found} numbers from ${COMPILER} for ${count} entries of ${SOURCE}")
endif()
set(text "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET entries ${i} entry)
    list(GET numbers ${i} number)
    string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" number "${number}")
    if(entry MATCHES "^    S\\(([A-Za-z_]+)\\)")
        string(APPEND text "${CMAKE_MATCH_1} ${number}\n")
    elseif(entry MATCHES "^    F\\(([A-Za-z_]+), ([A-Za-z0-9_]+)\\)")
        string(APPEND text "${CMAKE_MATCH_1}.${CMAKE_MATCH_2} ${number}\n")
    else()
        message(FATAL_ERROR "not an entry: ${entry}")
    endif()
endforeach()
file(WRITE "${OUTPUT}" "${text}")
