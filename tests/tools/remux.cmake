# qzpack, then qzdump --remux, proven by decoding: the container decodes with
# no error, holds all of the original's video frames (FRAMES, when given, is
# how many the original has), its pictures decode to the same per-frame hashes
# as the original stream, and its audio to the same samples.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DFFPROBE= -DFORMAT= -DVIDEO= -DAUDIO=
#   -DAUDIO_INPUT="ffmpeg input options" -DCONTAINER= -DWORK_DIR= [-DLIVE=1] [-DFRAMES=]
#   -P remux.cmake
# With LIVE, qzpack writes to a pipe that qzdump reads and remuxes at the same
# time, into a symlink to an existing file, which -y replaces: the link must
# stay one.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# The per-frame hashes of a decoded stream, in presentation order.
function(frame_hashes out)
    run(${FFMPEG} -v error ${ARGN} -map 0:v -fps_mode passthrough -f framemd5 -)
    string(REGEX MATCHALL ", [0-9a-f]+\n" hashes "${last_output}")
    list(TRANSFORM hashes REPLACE "^, " "")
    list(TRANSFORM hashes STRIP)
    set(${out} "${hashes}" PARENT_SCOPE)
endfunction()

function(audio_md5 out)
    run(${FFMPEG} -v error ${ARGN} -map 0:a -f md5 -)
    string(STRIP "${last_output}" md5)
    set(${out} "${md5}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(stream ${WORK_DIR}/stream.${FORMAT})
set(remuxed ${WORK_DIR}/remuxed.${CONTAINER})
set(pack ${QZPACK} --format ${FORMAT} --video ${VIDEO} --audio ${AUDIO} --fps 25
    --size 352x288 --start "2026-12-22 16:30:00")
if(LIVE)
    # Both at once: qzpack into a pipe, qzdump reading it; the output is a
    # symlink to a file, which must stay a symlink. (A link to nothing is
    # refused, and -y replaces the link itself: tools/outputs.sh.)
    set(target ${WORK_DIR}/target.${CONTAINER})
    file(WRITE ${target} "old")
    file(CREATE_LINK ${target} ${remuxed} SYMBOLIC)
    execute_process(COMMAND ${pack} -o -
        COMMAND ${QZDUMP} - --head 0 --remux ${remuxed} -y
        RESULTS_VARIABLE rcs OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rcs STREQUAL "0;0")
        message(FATAL_ERROR "live pipe failed (${rcs}):\n${out}\n${err}")
    endif()
    if(NOT IS_SYMLINK ${remuxed} OR NOT EXISTS ${target})
        message(FATAL_ERROR "the symlink ${remuxed} was replaced")
    endif()
else()
    run(${pack} -o ${stream})
    run(${QZDUMP} ${stream} --head 0 --remux ${remuxed})
endif()

# Decodes with no error at all.
expect_clean_decode(${remuxed})

# Every frame, the last one included (qzpack completes a Sh stream's last
# chunk with units that decoders skip), as the same pictures in the same order.
frame_hashes(original -i ${VIDEO})
frame_hashes(back -i ${remuxed})
list(LENGTH original n_original)
list(LENGTH back n_back)
if(DEFINED FRAMES AND NOT n_original EQUAL FRAMES)
    message(FATAL_ERROR "${VIDEO} decodes to ${n_original} frames, not ${FRAMES}")
endif()
if(NOT n_back EQUAL n_original)
    message(FATAL_ERROR "${n_back} video frames in ${remuxed}, the original has ${n_original}")
endif()
if(NOT back STREQUAL original)
    message(FATAL_ERROR "decoded pictures differ from the original's")
endif()

# Key frames where the original has them and nowhere else (players seek to
# them), in decode order.
function(key_frames out)
    run(${FFPROBE} -v error -select_streams v -show_entries packet=flags -of csv=p=0 ${ARGN})
    string(REGEX MATCHALL "[K_]_[^\n]*" packets "${last_output}")
    list(TRANSFORM packets REPLACE "^(.).*" "\\1")
    string(JOIN "" keys ${packets})
    set(${out} "${keys}" PARENT_SCOPE)
endfunction()
key_frames(original_keys ${VIDEO})
key_frames(back_keys ${remuxed})
if(NOT back_keys STREQUAL original_keys)
    message(FATAL_ERROR "key frames differ from the original's:\n${back_keys}\n${original_keys}")
endif()

# A Sh stream as other writers leave it, without that ending: its last frame,
# which the whole chunks have most likely cut, is left out with a message, and
# every frame wholly inside the chunks stays, as the same pictures.
if(FORMAT STREQUAL "sh" AND NOT LIVE)
    file(SIZE ${VIDEO} size)
    math(EXPR carried "${size} / 1024 * 1024")
    run(${QZDUMP} ${stream} --head 0)
    string(REGEX MATCH "\\|video=([0-9]+)" chunks "${last_output}")
    file(SIZE ${stream} stream_size)
    math(EXPR kept "${stream_size} - (${CMAKE_MATCH_1} - ${size} / 1024) * 1040")
    set(cut ${WORK_DIR}/cut.sh)
    execute_process(COMMAND head -c ${kept} ${stream} OUTPUT_FILE ${cut} COMMAND_ERROR_IS_FATAL ANY)
    set(cut_remuxed ${WORK_DIR}/cut.${CONTAINER})
    run(${QZDUMP} ${cut} --head 0 --remux ${cut_remuxed})
    if(NOT last_error MATCHES "the last [0-9]+ video bytes are left out: an unfinished frame")
        message(FATAL_ERROR "no message on the left-out frame:\n${last_error}")
    endif()
    run(${FFPROBE} -v error -show_entries packet=pos,size -of csv=p=0 ${VIDEO})
    string(REGEX MATCHALL "[0-9]+,[0-9]+" packets "${last_output}")
    set(expected 0)
    foreach(p IN LISTS packets)
        string(REPLACE "," ";" p "${p}")
        list(GET p 0 pos)
        list(GET p 1 len)
        math(EXPR end "${pos} + ${len}")
        if(end LESS_EQUAL carried)
            math(EXPR expected "${expected} + 1")
        endif()
    endforeach()
    frame_hashes(cut_back -i ${cut_remuxed})
    list(LENGTH cut_back n_cut)
    if(NOT n_cut EQUAL expected)
        message(FATAL_ERROR "${n_cut} video frames in ${cut_remuxed}, expected ${expected}")
    endif()
    # The original's pictures with the lost ones left out (a subsequence).
    set(i 0)
    foreach(h IN LISTS cut_back)
        while(TRUE)
            if(i GREATER_EQUAL n_original)
                message(FATAL_ERROR "${cut_remuxed}: pictures differ from the original's")
            endif()
            list(GET original ${i} o)
            math(EXPR i "${i} + 1")
            if(o STREQUAL h)
                break()
            endif()
        endwhile()
    endforeach()
endif()

# Presentation times: every picture 1/25 s after the one before it, so the
# B-frames were given their places (the decoder's output order alone would
# not show that).
run(${FFPROBE} -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 ${remuxed})
string(REGEX MATCHALL "[0-9]+\\.[0-9]+" times "${last_output}")
set(previous "")
foreach(t IN LISTS times)
    string(REPLACE "." "" us "${t}")
    math(EXPR us "${us} + 0")  # no leading zeros
    if(NOT previous STREQUAL "")
        math(EXPR step "${us} - ${previous}")
        if(NOT step EQUAL 40000)
            message(FATAL_ERROR "pictures ${previous} us and ${us} us apart by ${step} us:\n${times}")
        endif()
    endif()
    set(previous ${us})
endforeach()

# Same samples.
audio_md5(want ${AUDIO_INPUT} -i ${AUDIO})
audio_md5(got -i ${remuxed})
if(NOT want STREQUAL got)
    message(FATAL_ERROR "audio decodes differently: ${got}, the original ${want}")
endif()

# The first frame's time is the container's creation time (MPEG-TS has none).
if(CONTAINER STREQUAL "ts")
    message(STATUS "${remuxed}: ${n_back} of ${n_original} frames, pictures and audio as the original")
    return()
endif()
run(${FFPROBE} -v error -show_entries format_tags=creation_time -of csv=p=0 ${remuxed})
if(NOT last_output MATCHES "2026-12-22T16:30:00")
    message(FATAL_ERROR "creation time: ${last_output}")
endif()
message(STATUS "${remuxed}: ${n_back} of ${n_original} frames, pictures and audio as the original")
