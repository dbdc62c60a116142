# One input of qzpack's media table, packed in each format given and read
# back with qzdump. The same assertions for every input:
# - qzpack and qzdump succeed, and qzdump finds no problem;
# - video frames and key frames are as many as ffprobe lists packets and
#   packets flagged K for the stream; AAC frames as many as its packets,
#   G.711 frames one per 160 bytes;
# - the picture size and frame rate are the stream's (as the format carries
#   them), the sample rate the stream's;
# - the payloads written back are the input bytes where the input was raw
#   Annex B, ADTS or G.711, and for containers what ffmpeg's own Annex B
#   filter and ADTS/G.711 muxers make of the same streams; Sh gives them back
#   followed by the filler and end of stream that complete the last chunk,
#   and qzpack says how long the tail was and what completed it;
# - the first frame carries --start; LAST_TIME, when given, is the last time.
#
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DFFPROBE= -DINPUT= [-DAUDIO=]
#   -DMODE=i|video|same|stdin -DFORMATS=tolv;new;sh
#   [-DLAST_TIME=] -DWORK_DIR= -P pack_media.cmake
# MODE: i packs "-i INPUT"; video "--video INPUT [--audio AUDIO]"; same
# "--video INPUT --audio INPUT"; stdin "--video - [--audio AUDIO]" with INPUT
# on standard input. A file is a raw stream when its name ends in .h264, .h265,
# .265, .alaw, .ulaw or .aac, else a container.
cmake_minimum_required(VERSION 3.25)

set(start "2026-12-22 16:30:00")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(expect what actual expected)
    if(NOT "${actual}" STREQUAL "${expected}")
        message(FATAL_ERROR "${INPUT} (${format}): ${what} is '${actual}', expected '${expected}'")
    endif()
endfunction()

# ffprobe's view of a file, in one run: the first stream of a type (video or
# audio) and its packets. Sets PREFIX_found, _codec, _width, _height, _rate,
# _sample_rate, _packets and _keys.
function(probe file type prefix)
    if(NOT file STREQUAL "${probed_file}")
        execute_process(COMMAND ${FFPROBE} -v error -show_entries
            "stream=index,codec_type,codec_name,width,height,r_frame_rate,sample_rate:packet=codec_type,flags"
            -of compact ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "ffprobe ${file}: ${err}")
        endif()
        # One run per file serves its video and its audio.
        set(probed_file ${file} PARENT_SCOPE)
        set(probed_text "${text}" PARENT_SCOPE)
    else()
        set(text "${probed_text}")
    endif()
    set(found 0)
    if(text MATCHES "(^|\n)stream\\|index=[0-9]+\\|codec_name=([^|]*)\\|codec_type=${type}\\|([^\n]*)")
        set(found 1)
        set(${prefix}_codec ${CMAKE_MATCH_2} PARENT_SCOPE)
        set(rest "${CMAKE_MATCH_3}")
        foreach(key width height r_frame_rate sample_rate)
            if(rest MATCHES "${key}=([^|]*)")
                set(${prefix}_${key} "${CMAKE_MATCH_1}" PARENT_SCOPE)
            endif()
        endforeach()
    endif()
    string(REGEX MATCHALL "packet\\|codec_type=${type}\\|flags=" packets "${text}")
    string(REGEX MATCHALL "packet\\|codec_type=${type}\\|flags=K" keys "${text}")
    list(LENGTH packets n)
    list(LENGTH keys k)
    set(${prefix}_found ${found} PARENT_SCOPE)
    set(${prefix}_packets ${n} PARENT_SCOPE)
    set(${prefix}_keys ${k} PARENT_SCOPE)
endfunction()

# ---- what the input holds, as libavformat reports it ----
set(audio_input "")
if(MODE STREQUAL "i" OR MODE STREQUAL "same")
    set(audio_input ${INPUT})
elseif(DEFINED AUDIO)
    set(audio_input ${AUDIO})
endif()

probe(${INPUT} video video)
set(vcodec ${video_codec})
set(width ${video_width})
set(height ${video_height})
string(REPLACE "/" ";" rate "${video_r_frame_rate}")
list(GET rate 0 rate_num)
list(GET rate 1 rate_den)
math(EXPR fps "(${rate_num} + ${rate_den} / 2) / ${rate_den}")

set(raw_names "\\.(h264|h265|265|alaw|ulaw|aac)$")
if(INPUT MATCHES "${raw_names}")
    set(ref_video ${INPUT})
else()
    set(ref_video ${WORK_DIR}/reference.video)
    set(video_reference -map 0:v:0 -c:v copy -bsf:v ${vcodec}_mp4toannexb -f ${vcodec}
        ${ref_video})
endif()

set(audio_frames 0)
if(NOT audio_input STREQUAL "")
    if(audio_input MATCHES "\\.(alaw|ulaw)$")
        # Raw G.711 has no header: qzpack takes it as 8000 Hz by its name.
        set(acodec pcm_${CMAKE_MATCH_1})
        string(REPLACE "ulaw" "mulaw" acodec ${acodec})
        set(sample_rate 8000)
    else()
        probe(${audio_input} audio audio)
        if(NOT audio_found)
            set(audio_input "")  # -i on a file without audio: video only
        endif()
        set(acodec ${audio_codec})
        set(sample_rate ${audio_sample_rate})
    endif()
endif()
if(NOT audio_input STREQUAL "")
    if(acodec STREQUAL "aac")
        set(audio_frames ${audio_packets})
        set(muxer adts)
    elseif(acodec STREQUAL "pcm_mulaw")
        set(muxer mulaw)
    else()
        set(muxer alaw)
    endif()
    if(audio_input MATCHES "${raw_names}")
        set(ref_audio ${audio_input})
    else()
        set(ref_audio ${WORK_DIR}/reference.audio)
        set(audio_reference -map 0:a:0 -c:a copy -f ${muxer} ${ref_audio})
        if(audio_input STREQUAL INPUT)
            # One ffmpeg run extracts both streams of one container.
            list(APPEND video_reference ${audio_reference})
        else()
            run(${FFMPEG} -v error -y -i ${audio_input} ${audio_reference})
        endif()
    endif()
endif()

if(DEFINED video_reference)
    run(${FFMPEG} -v error -y -i ${INPUT} ${video_reference})
endif()
if(NOT audio_input STREQUAL "" AND NOT acodec STREQUAL "aac")
    file(SIZE ${ref_audio} g711_bytes)
    math(EXPR audio_frames "(${g711_bytes} + 159) / 160")
endif()

# ---- qzpack in each format, read back with qzdump ----
foreach(format ${FORMATS})
    set(stream ${WORK_DIR}/stream.${format})
    set(pack ${QZPACK} --format ${format} -o ${stream} --start ${start})
    set(stdin_file "")
    if(MODE STREQUAL "i")
        list(APPEND pack -i ${INPUT})
    elseif(MODE STREQUAL "same")
        list(APPEND pack --video ${INPUT} --audio ${INPUT})
    elseif(MODE STREQUAL "stdin")
        list(APPEND pack --video -)
        set(stdin_file INPUT_FILE ${INPUT})
    else()
        list(APPEND pack --video ${INPUT})
    endif()
    if(NOT MODE STREQUAL "i" AND NOT MODE STREQUAL "same" AND DEFINED AUDIO)
        list(APPEND pack --audio ${AUDIO})
    endif()
    execute_process(COMMAND ${pack} ${stdin_file} RESULT_VARIABLE rc ERROR_VARIABLE pack_err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "qzpack failed (${rc}): ${pack}\n${pack_err}")
    endif()
    run(${QZDUMP} ${stream} -y --video-out ${WORK_DIR}/video.out --audio-out ${WORK_DIR}/audio.out)
    set(dump "${last_output}")

    if(NOT dump MATCHES "\nsummary\\|format=${format}\\|([^\n]*)\\|problems=0")
        message(FATAL_ERROR "${INPUT} (${format}): qzdump found problems:\n${dump}")
    endif()
    set(summary "${CMAKE_MATCH_1}")

    # Frame counts: qzpack's own report, and for TOLV and New the packets.
    if(NOT pack_err MATCHES "([0-9]+) video frames \\(([0-9]+) key\\), ([0-9]+) audio frames")
        message(FATAL_ERROR "${INPUT} (${format}): no frame report from qzpack:\n${pack_err}")
    endif()
    expect("video frames" ${CMAKE_MATCH_1} ${video_packets})
    expect("key frames" ${CMAKE_MATCH_2} ${video_keys})
    expect("audio frames" ${CMAKE_MATCH_3} ${audio_frames})
    if(NOT format STREQUAL "sh")
        string(REGEX MATCH "\\|key=([0-9]+)\\|predicted=([0-9]+)" counts "${summary}")
        expect("key packets" ${CMAKE_MATCH_1} ${video_keys})
        math(EXPR listed "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
        expect("video packets" ${listed} ${video_packets})
    endif()
    string(REGEX MATCH "\\|audio=([0-9]+)" counts "${summary}")
    if(audio_frames GREATER 0)
        expect("audio packets" "${CMAKE_MATCH_1}" ${audio_frames})
    endif()

    # Size and rate, as the format carries them (to a multiple of 8, Sh 16).
    if(format STREQUAL "sh")
        math(EXPR carried_w "${width} / 16 * 16")
        math(EXPR carried_h "${height} / 16 * 16")
    else()
        math(EXPR carried_w "${width} / 8 * 8")
        math(EXPR carried_h "${height} / 8 * 8")
    endif()
    string(REGEX MATCH "\\|width=([0-9]+)\\|height=([0-9]+)\\|frame_rate=([0-9]+)" fields "${dump}")
    expect("width" "${CMAKE_MATCH_1}" ${carried_w})
    expect("height" "${CMAKE_MATCH_2}" ${carried_h})
    expect("frame rate" "${CMAKE_MATCH_3}" ${fps})
    math(EXPR whole_rate "${rate_num} % ${rate_den}")
    if(NOT whole_rate EQUAL 0 AND NOT pack_err MATCHES "is not whole; ${fps} is carried")
        message(FATAL_ERROR "${INPUT} (${format}): rounding the frame rate went unsaid:\n${pack_err}")
    endif()
    if(audio_frames GREATER 0)
        string(REGEX MATCH "kind=audio\\|[^\n]*\\|sample_rate=([0-9]+)" fields "${dump}")
        expect("sample rate" "${CMAKE_MATCH_1}" ${sample_rate})
    endif()

    # Times.
    string(REGEX MATCH "\\|first_time=([^|]+)\\|last_time=([^|]+)" times "${summary}")
    expect("first time" "${CMAKE_MATCH_1}" "${start}")
    if(DEFINED LAST_TIME AND format STREQUAL "tolv")  # New and Sh time key frames or chunks only
        expect("last time" "${CMAKE_MATCH_2}" "${LAST_TIME}")
    endif()

    # Payloads.
    if(audio_frames GREATER 0)
        expect_same_file(${ref_audio} ${WORK_DIR}/audio.out "${INPUT} (${format}): the audio")
    endif()
    file(SIZE ${ref_video} ref_size)
    if(format STREQUAL "sh")
        # The input's bytes, then the ending that completes their last chunk
        # (none when they fill it): whole chunks, the last bytes end of stream.
        file(SIZE ${WORK_DIR}/video.out out_size)
        file(READ ${ref_video} ref_hex HEX)
        file(READ ${WORK_DIR}/video.out out_hex HEX LIMIT ${ref_size})
        if(NOT ref_hex STREQUAL out_hex)
            message(FATAL_ERROR "${INPUT} (sh): the video differs from ${ref_video}")
        endif()
        math(EXPR tail "${ref_size} % 1024")
        math(EXPR appended "${out_size} - ${ref_size}")
        math(EXPR past_chunk "${out_size} % 1024")
        expect("Sh video bytes past the last whole chunk" ${past_chunk} 0)
        if(tail EQUAL 0)
            expect("bytes after the Sh video" ${appended} 0)
        else()
            math(EXPR at "${out_size} - 5")
            file(READ ${WORK_DIR}/video.out end_hex HEX OFFSET ${at})
            if(vcodec STREQUAL "hevc")
                set(end_of_stream "0000014a01")
            else()
                set(end_of_stream "[0-9a-f][0-9a-f]0000010b")
            endif()
            if(NOT end_hex MATCHES "^${end_of_stream}$")
                message(FATAL_ERROR "${INPUT} (sh): the video ends in ${end_hex}, not end of stream")
            endif()
            if(NOT pack_err MATCHES
               "the last ${tail} video bytes went out in a Sh chunk completed by ${appended} bytes")
                message(FATAL_ERROR "${INPUT} (sh): no report of the ${tail}-byte tail:\n${pack_err}")
            endif()
        endif()
    else()
        expect_same_file(${ref_video} ${WORK_DIR}/video.out "${INPUT} (${format}): the video")
    endif()
    message(STATUS "${format}: ${video_packets} video frames (${video_keys} key), "
        "${audio_frames} audio frames, ${carried_w}x${carried_h} at ${fps} fps: as read")
endforeach()
