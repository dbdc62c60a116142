# The tools part of the demo: packs the sample media into all three formats
# with qzpack, shows the first packets and the summary with qzdump, and says
# whether the payloads extracted again equal the inputs (an error if not, so
# the demo fails). Each run replaces the last one's files (-y).
# Run as: cmake -DQZPACK= -DQZDUMP= -DSAMPLES= -DWORK_DIR= -P demo_tools.cmake
cmake_minimum_required(VERSION 3.25)

set(video ${SAMPLES}/testsrc-352x288-25fps.h264)
set(audio ${SAMPLES}/tone-440hz-8khz.alaw)
file(MAKE_DIRECTORY ${WORK_DIR})
file(SIZE ${video} video_size)

foreach(format tolv new sh)
    set(stream ${WORK_DIR}/sample.${format})
    message("=== qzpack --format ${format}: ${video} + ${audio}")
    execute_process(COMMAND ${QZPACK} --format ${format} --video ${video} --audio ${audio}
            -o ${stream} -y --start "2026-12-22 16:30:00"
        COMMAND_ERROR_IS_FATAL ANY)
    message("=== qzdump --head 4 ${stream}")
    execute_process(COMMAND ${QZDUMP} -y --head 4 ${stream} --video-out ${stream}.video
            --audio-out ${stream}.audio
        COMMAND_ERROR_IS_FATAL ANY)

    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${audio} ${stream}.audio
        RESULT_VARIABLE differ)
    if(differ)
        message(SEND_ERROR "audio: DIFFERS from the input")
    else()
        message("audio: equal to the input")
    endif()
    # A Sh stream from qzpack ends in the filler data and end-of-stream unit
    # that complete its last chunk: the input, then those bytes.
    file(SIZE ${stream}.video out_size)
    file(READ ${video} in_hex HEX)
    file(READ ${stream}.video out_hex HEX LIMIT ${video_size})
    math(EXPR added "${out_size} - ${video_size}")
    if(NOT in_hex STREQUAL out_hex OR added LESS 0)
        message(SEND_ERROR "video: DIFFERS from the input")
    elseif(added EQUAL 0)
        message("video: equal to the input")
    else()
        message("video: equal to the input, then the ${added} bytes of filler data and end of "
            "stream that complete the last Sh chunk")
    endif()
    message("")
endforeach()
