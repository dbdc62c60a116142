# qzdump --remux times video from the packets' own clocks: a 29.97 fps
# recording (carried as 30) stays within a frame of its audio over ten
# minutes, and frames qzpack skipped leave a gap instead of pulling what
# follows early.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFPROBE= -DMEDIA= -DSAMPLES= -DWORK_DIR= -P remux_time.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})

# Seconds as ffprobe prints them, in microseconds.
function(microseconds text out)
    string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" s "${text}")
    string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" f "${text}")
    string(SUBSTRING "${f}000000" 0 6 f)
    math(EXPR us "${s} * 1000000 + 1${f} - 1000000")
    set(${out} ${us} PARENT_SCOPE)
endfunction()

# Where a stream (v or a) ends: its packets' latest time plus duration, in
# microseconds; with ONLY_START, its latest packet's start.
function(stream_end file stream out)
    execute_process(COMMAND ${FFPROBE} -v error -select_streams ${stream}
        -show_entries packet=pts_time,duration_time -of csv=p=0 ${file}
        OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9]+\\.[0-9]+,[0-9]+\\.[0-9]+" lines "${lines}")
    set(last 0)
    foreach(line ${lines})
        string(REPLACE "," ";" pair "${line}")
        list(GET pair 0 pts)
        list(GET pair 1 duration)
        microseconds(${pts} pts)
        microseconds(${duration} duration)
        if(ARGV3 STREQUAL "ONLY_START")
            set(duration 0)
        endif()
        math(EXPR end "${pts} + ${duration}")
        if(end GREATER last)
            set(last ${end})
        endif()
    endforeach()
    set(${out} ${last} PARENT_SCOPE)
endfunction()

function(remux name input)
    execute_process(COMMAND ${QZPACK} --format tolv -o ${w}/${name}.tolv ${ARGN}
        RESULT_VARIABLE rc ERROR_QUIET)
    execute_process(COMMAND ${QZDUMP} ${w}/${name}.tolv --remux ${w}/${name}.mkv
        OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# 29.97 fps: the end of the video against the end of the audio, in the
# remux and in the source, differ by less than a frame (33367 us).
set(ntsc ${MEDIA}/h264-alaw-29.97fps-10min.mkv)
remux(ntsc ${ntsc} -i ${ntsc})
stream_end(${ntsc} v source_v)
stream_end(${ntsc} a source_a)
stream_end(${w}/ntsc.mkv v remux_v)
stream_end(${w}/ntsc.mkv a remux_a)
math(EXPR drift "(${remux_v} - ${remux_a}) - (${source_v} - ${source_a})")
if(drift GREATER 33366 OR drift LESS -33366)
    message(SEND_ERROR "29.97 fps: the remux's video ends ${drift} us off its audio, "
        "against the source (video ${remux_v} us, audio ${remux_a} us)")
else()
    message(STATUS "29.97 fps: video ${remux_v} us, audio ${remux_a} us: ${drift} us off the source")
endif()

# A frame over 921599 bytes between two runs of 100: qzpack skips it, and
# the last frame of the remux is at 200 / 25 s, not 199 / 25.
execute_process(COMMAND cat ${SAMPLES}/testsrc-352x288-25fps.h264 ${MEDIA}/h264-huge-frame.h264
    ${SAMPLES}/testsrc-352x288-25fps.h264 OUTPUT_FILE ${w}/gap.h264 COMMAND_ERROR_IS_FATAL ANY)
remux(gap ${w}/gap.h264 --video ${w}/gap.h264)
stream_end(${w}/gap.mkv v gap_v ONLY_START)
if(NOT gap_v EQUAL 8000000)
    message(SEND_ERROR "a skipped frame: the last video frame is at ${gap_v} us, not 8000000")
else()
    message(STATUS "a skipped frame: the last video frame is at ${gap_v} us")
endif()
