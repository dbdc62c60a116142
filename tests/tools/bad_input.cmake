# qzpack on input it cannot use: a clear error, a non-zero exit and no output
# file at all, not even a partial one. qzdump on an empty file fails too.
# Run as: cmake -DQZPACK= -DQZDUMP= -DVIDEO= -DWORK_DIR= -P bad_input.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/no-start-codes.h264 "this is not an elementary stream")
file(WRITE ${WORK_DIR}/empty.tolv "")
file(WRITE ${WORK_DIR}/bad.aac "not ADTS at all")

function(expect_failure name output)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0)
        message(FATAL_ERROR "${name}: succeeded: ${ARGN}")
    endif()
    if(err STREQUAL "")
        message(FATAL_ERROR "${name}: failed without saying why")
    endif()
    if(NOT output STREQUAL "" AND (EXISTS "${output}" OR EXISTS "${output}.partial"))
        message(FATAL_ERROR "${name}: left ${output} behind")
    endif()
    message(STATUS "${name}: ${err}")
endfunction()

set(out ${WORK_DIR}/out.tolv)
expect_failure(no_start_codes ${out}
    ${QZPACK} --format tolv --video ${WORK_DIR}/no-start-codes.h264 -o ${out})
expect_failure(missing_file ${out}
    ${QZPACK} --format tolv --video ${WORK_DIR}/missing.h264 -o ${out})
expect_failure(bad_audio ${out}
    ${QZPACK} --format tolv --video ${VIDEO} --audio ${WORK_DIR}/bad.aac -o ${out})
expect_failure(unwritable_output ${WORK_DIR}/no-such-dir/out.tolv
    ${QZPACK} --format tolv --video ${VIDEO} -o ${WORK_DIR}/no-such-dir/out.tolv)
expect_failure(unknown_format ${out}
    ${QZPACK} --format mpeg --video ${VIDEO} -o ${out})
expect_failure(empty_stream "" ${QZDUMP} ${WORK_DIR}/empty.tolv)
expect_failure(not_a_stream "" ${QZDUMP} ${WORK_DIR}/no-start-codes.h264)
