# The C# binding's test: writes the record layouts each given C compiler
# makes (layout.cmake; the native one, and mingw-w64's for 32- and 64-bit
# Windows where they are installed), then runs the compiled test under Mono
# with the built libraries on the library path.
# Run as: cmake -DMONO=<mono> -DEXE=<BindingTest.exe> "-DLIBDIRS=<dir;...>"
#   "-DCOMPILERS=<cc;...>" -DSOURCE=<layout.c> "-DINCLUDES=<dir;...>"
#   -DWORK_DIR=<dir> -P run.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(layouts "")
set(i 0)
foreach(cc IN LISTS COMPILERS)
    math(EXPR i "${i} + 1")
    set(out "${WORK_DIR}/layout-${i}.txt")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DCOMPILER=${cc} -DSOURCE=${SOURCE}
        "-DINCLUDES=${INCLUDES}" -DOUTPUT=${out} -P ${CMAKE_CURRENT_LIST_DIR}/layout.cmake
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "no layout from ${cc}")
    endif()
    message(STATUS "layout of ${cc}: ${out}")
    list(APPEND layouts "${out}")
endforeach()

string(REPLACE ";" ":" path "${LIBDIRS}")
set(ENV{LD_LIBRARY_PATH} "${path}:$ENV{LD_LIBRARY_PATH}")
execute_process(COMMAND "${MONO}" --debug "${EXE}" ${layouts} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the C# binding's test failed")
endif()
