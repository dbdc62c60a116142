# qzpack, then qzdump's extraction: the payloads come back as the inputs, byte
# for byte. Sh holds back the video bytes that do not fill a last chunk, so
# there the extracted video must be exactly the input less that tail.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFORMAT= -DVIDEO= -DAUDIO= -DWORK_DIR= -P roundtrip.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_same_file expected actual what)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${actual}
        RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "extracted ${what} differs from ${expected}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(stream ${WORK_DIR}/stream.${FORMAT})
run(${QZPACK} --format ${FORMAT} --video ${VIDEO} --audio ${AUDIO} -o ${stream}
    --start "2026-12-22 16:30:00")
run(${QZDUMP} ${stream} --video-out ${WORK_DIR}/video.out --audio-out ${WORK_DIR}/audio.out)
if(NOT last_output MATCHES "summary\\|format=${FORMAT}\\|[^\n]*\\|problems=0")
    message(FATAL_ERROR "unexpected summary:\n${last_output}")
endif()

expect_same_file(${AUDIO} ${WORK_DIR}/audio.out audio)

if(FORMAT STREQUAL "sh")
    file(SIZE ${VIDEO} in_size)
    file(SIZE ${WORK_DIR}/video.out out_size)
    math(EXPR whole "${in_size} / 1024 * 1024")
    if(NOT out_size EQUAL whole)
        message(FATAL_ERROR "Sh video: ${out_size} bytes back, expected ${whole} of ${in_size}")
    endif()
    file(READ ${VIDEO} in_hex HEX LIMIT ${whole})
    file(READ ${WORK_DIR}/video.out out_hex HEX)
    if(NOT in_hex STREQUAL out_hex)
        message(FATAL_ERROR "Sh video differs from the start of ${VIDEO}")
    endif()
    math(EXPR tail "${in_size} - ${whole}")
    message(STATUS "Sh video equals the input but its last ${tail} bytes, held back by the format")
else()
    expect_same_file(${VIDEO} ${WORK_DIR}/video.out video)
endif()
