# Running a command in the tools' test scripts: include(run.cmake) beside them.

# Runs the command and fails the test unless it exits with status want; its
# standard output and error are left in last_output and last_error.
function(expect_status want)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL want)
        message(FATAL_ERROR "exit ${rc}, expected ${want}: ${ARGN}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
    set(last_error "${err}" PARENT_SCOPE)
endfunction()

# The same for a command that must succeed.
function(run)
    expect_status(0 ${ARGV})
    set(last_output "${last_output}" PARENT_SCOPE)
    set(last_error "${last_error}" PARENT_SCOPE)
endfunction()

# Fails the test unless files a and b hold the same bytes.
function(expect_same_file a b what)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${what}: ${a} and ${b} differ")
    endif()
endfunction()

# Fails the test unless ffmpeg decodes the file with no error at all.
function(expect_clean_decode file)
    execute_process(COMMAND ${FFMPEG} -v error -xerror -i ${file} -f null -
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
        message(FATAL_ERROR "${file} does not decode cleanly (${rc}):\n${err}")
    endif()
endfunction()
