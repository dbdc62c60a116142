# qzpack on input it cannot use: the exit status docs/tools.md gives, a message
# that names the problem, and no output file at all, not even a partial one.
# Then the outputs that are not regular files: a FIFO and a symlink stay what
# they were, and standard output gets the same bytes as a file. qzdump on an
# empty file or on media fails too.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DMEDIA= -DWORK_DIR= -P bad_input.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})
file(WRITE ${w}/garbage.h264 "this is not an elementary stream")
file(WRITE ${w}/empty.tolv "")
# An MP4 without its index (damage that keeps frames: damaged_input.cmake);
# the first 300 bytes of one whose index comes first, cut inside it.
execute_process(COMMAND head -c 100000 ${MEDIA}/h264-aac.mp4 OUTPUT_FILE ${w}/truncated.mp4
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${FFMPEG} -v quiet -y -i ${MEDIA}/h264-aac.mp4 -c copy -movflags +faststart
    ${w}/index-first.mp4 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND head -c 300 ${w}/index-first.mp4 OUTPUT_FILE ${w}/index-cut.mp4
    COMMAND_ERROR_IS_FATAL ANY)
# A complete MP4 (index at the end) whose first sample-size table claims
# 0xFFFFFFFF samples: every box whole, the index unreadable.
file(COPY_FILE ${MEDIA}/h264-aac.mp4 ${w}/bad-index.mp4)
file(READ ${MEDIA}/h264-aac.mp4 hex HEX)
string(FIND "${hex}" "7374737a" at)
math(EXPR at "${at} / 2 + 12")
execute_process(COMMAND printf "\\377\\377\\377\\377\\377\\377\\377\\377"
    COMMAND dd of=${w}/bad-index.mp4 bs=1 seek=${at} conv=notrunc status=none
    COMMAND_ERROR_IS_FATAL ANY)
# The video's sample entry said shorter than it is (86 bytes), which cuts
# its decoder configuration: libavformat opens the file but cannot read its
# streams.
file(COPY_FILE ${MEDIA}/h264-aac.mp4 ${w}/bad-entry.mp4)
string(FIND "${hex}" "73747364" stsd)  # the sample descriptions, not ftyp's brands
string(SUBSTRING "${hex}" ${stsd} -1 rest)
string(FIND "${rest}" "61766331" at)
math(EXPR at "(${stsd} + ${at}) / 2 - 1")
execute_process(COMMAND printf "\\126"
    COMMAND dd of=${w}/bad-entry.mp4 bs=1 seek=${at} conv=notrunc status=none
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${FFMPEG} -v quiet -y -f lavfi -i sine=sample_rate=8000:duration=0.5
    -ac 2 -c:a pcm_alaw ${w}/stereo-alaw.wav COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${MEDIA}/h264-slices.h264 ${w}/unreadable.h264)
file(CHMOD ${w}/unreadable.h264 PERMISSIONS OWNER_WRITE)

set(video ${MEDIA}/h264-bframes.h264)
set(out ${w}/out.tolv)
set(failures 0)

# CASE NAME STATUS MESSAGE-REGEX COMMAND...: the command must exit with
# STATUS, say something matching MESSAGE-REGEX, and leave no ${out}.
function(case name status pattern)
    file(REMOVE ${out} ${out}.partial)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    string(STRIP "${err}" err)
    set(problem "")
    if(NOT rc EQUAL status)
        set(problem "exit status ${rc}, expected ${status}")
    elseif(NOT err MATCHES "${pattern}")
        set(problem "the message does not match '${pattern}'")
    elseif(EXISTS ${out} OR EXISTS ${out}.partial)
        set(problem "left ${out} behind")
    endif()
    if(problem STREQUAL "")
        message(STATUS "${name}: ${rc}: ${err}")
    else()
        message(SEND_ERROR "${name}: ${problem}: ${ARGN}\n${err}")
    endif()
endfunction()

set(pack ${QZPACK} --format tolv -o ${out})
case(unsupported_video 2 "mpeg4; qzpack packs H.264 and H.265 video"
    ${pack} -i ${MEDIA}/mpeg4.mkv)
case(unsupported_audio 2 "pcm_s16le; qzpack packs A-law, mu-law and AAC audio"
    ${pack} --video ${video} --audio ${MEDIA}/tone-s16.wav)
case(encrypted 2 "h264-aac-encrypted.mp4: the video is encrypted; qzpack needs the decrypted stream"
    ${pack} -i ${MEDIA}/h264-aac-encrypted.mp4)
case(no_video_stream 2 "no video stream \\(streams: #0 audio aac"
    ${pack} --video ${MEDIA}/tone-16k.aac)
case(no_audio_stream 2 "no audio stream"
    ${pack} --video ${video} --audio ${video})
case(not_media 2 "garbage.h264: not a media file.*--codec"
    ${pack} --video ${w}/garbage.h264)
case(codec_not_as_said 2 "holds H.265 video, not H.264 as --codec says"
    ${pack} --codec h264 --video ${MEDIA}/h265-camera.265)
case(stream_not_video 2 "stream #1 is not video"
    ${pack} --video ${MEDIA}/h264-aac.mp4 --video-stream 1)
# Cut short before anything can be packed: said so, a file error like an
# unreadable one.
case(truncated_mp4 2 "truncated.mp4: the file is cut short: its mdat box at byte [0-9]+ holds [0-9]+ bytes, of which only 99[0-9][0-9][0-9] are in the file \\(libavformat: moov atom not found\\)"
    ${pack} -i ${w}/truncated.mp4)
case(index_cut_mp4 2 "index-cut.mp4: the file is cut short: its moov box \\(the index\\) at byte [0-9]+ holds [0-9]+ bytes, of which only 2[0-9][0-9] are in the file"
    ${pack} -i ${w}/index-cut.mp4)
# The same cut through a pipe, where the boxes cannot be walked: a file
# error too, with the question whether it is complete.
case(truncated_mp4_pipe 2 "^qzpack: -: cannot read its QuickTime / MOV container: .*is the file complete"
    sh -c "head -c 100000 ${MEDIA}/h264-aac.mp4 | ${QZPACK} --format tolv -o ${out} -i -")
# Whole but damaged: the index is named, and the file not called cut.
case(unreadable_streams_mp4 2 "bad-entry.mp4: cannot read its streams"
    ${pack} -i ${w}/bad-entry.mp4)
case(damaged_index_mp4 2 "bad-index.mp4: its index \\(moov box\\) is damaged: the [0-9]+-byte box at byte [0-9]+ is whole, but libavformat cannot read it"
    ${pack} -i ${w}/bad-index.mp4)
# Standard input redirected from that file before it was cut is read as
# the file, seekable, though its index comes after the media.
execute_process(COMMAND ${QZPACK} --format tolv -y -o ${w}/stdin.tolv -i -
    INPUT_FILE ${MEDIA}/h264-aac.mp4 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "stdin.tolv: 50 video frames")
    message(SEND_ERROR "stdin_file: exit status ${rc}, expected 0\n${err}")
endif()
case(missing_file 2 "missing.h264: No such file or directory"
    ${pack} --video ${w}/missing.h264)
case(directory 2 "is a directory"
    ${pack} --video ${w})
# Root reads any file: the unreadable case runs as nobody where it can.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(SETPRIV setpriv)
if(NOT uid STREQUAL "0")
    case(unreadable_file 2 "unreadable.h264: Permission denied"
        ${pack} --video ${w}/unreadable.h264)
elseif(SETPRIV)
    case(unreadable_file 2 "unreadable.h264: Permission denied"
        ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups
        ${QZPACK} --format tolv -o /dev/null --video ${w}/unreadable.h264)
else()
    message(STATUS "unreadable_file: skipped (root, and no setpriv)")
endif()
case(size_out_of_range 2 "1920x1080 is carried as 896x1072 in Sh packets"
    ${QZPACK} --format sh -o ${out} --video ${MEDIA}/h264-1080p30.h264)
case(size_given_out_of_range 2 "3840x2160 is carried as 1792x112 in New packets"
    ${QZPACK} --format new -o ${out} --video ${video} --size 3840x2160)
case(rate_out_of_range 2 "60 fps is carried as 28 in New packets"
    ${QZPACK} --format new -o ${out} --video ${video} --fps 60)
case(sample_rate_without_code 2 "12000 Hz has no sample-rate code.*Sh packets carry FF"
    ${QZPACK} --format sh -o ${out} --video ${video} --audio ${MEDIA}/tone-8k.alaw
    --sample-rate 12000)
# Fields no packet can hold exactly, found before the first frame.
case(size_to_zero 2 "2x2 is carried as 0x0 in TOLV packets"
    ${pack} --video ${video} --size 2x2)
case(video_code_over_a_byte 2 "--video-code 999: TOLV packets hold the code in a byte"
    ${pack} --video ${video} --video-code 999)
case(audio_code_over_a_byte 2 "--audio-code 300: Sh packets hold the code in a byte"
    ${QZPACK} --format sh -o ${out} --video ${video} --audio ${MEDIA}/tone-8k.alaw --audio-code 300)
case(new_video_code 2 "--video-code 7: New packets have a type only for the codes 1, 2 and 4"
    ${QZPACK} --format new -o ${out} --video ${video} --video-code 7)
case(new_audio_code 2 "audio code 30 is carried as 0 in New packets.*refusing"
    ${QZPACK} --format new -o ${out} --video ${video} --audio ${MEDIA}/tone-8k.alaw --audio-code 30)
case(stereo_g711 2 "2 channels, which no packet can say.*refusing"
    ${pack} --video ${video} --audio ${w}/stereo-alaw.wav)
case(both_i_and_video 2 "either -i or --video"
    ${pack} -i ${video} --video ${video})
case(unknown_format 2 "bad value for --format"
    ${QZPACK} --format mpeg --video ${video} -o ${out})
case(unwritable_output 1 "no-such-dir/out.tolv.*: No such file or directory"
    ${QZPACK} --format tolv --video ${video} -o ${w}/no-such-dir/out.tolv)
# qzdump's own statuses are its business: here it only has to fail, and say so.
foreach(input ${w}/empty.tolv ${video})
    execute_process(COMMAND ${QZDUMP} ${input} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(rc EQUAL 0 OR err STREQUAL "")
        message(SEND_ERROR "qzdump ${input}: status ${rc}, message '${err}'")
    endif()
endforeach()

# What the refusals allow: the same 1080p input with the flag.
execute_process(COMMAND ${QZPACK} --format sh -o ${w}/allowed.sh --allow-truncated-fields
    --video ${MEDIA}/h264-1080p30.h264 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "1920x1080 is carried as 896x1072")
    message(SEND_ERROR "--allow-truncated-fields: ${rc}\n${err}")
endif()

# --help and --version succeed on standard output.
execute_process(COMMAND ${QZPACK} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0 OR NOT help MATCHES "^usage: qzpack")
    message(SEND_ERROR "--help: ${rc}\n${help}")
endif()
execute_process(COMMAND ${QZPACK} --version RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "qzstream [0-9]+\\.[0-9]+\\.[0-9]+")
    message(SEND_ERROR "--version: ${rc}\n${version}")
endif()

# --audio-stream picks the stream ffprobe lists with that index: here the
# second of two AAC streams, at 8000 Hz.
execute_process(COMMAND ${QZPACK} --format tolv -i ${MEDIA}/h264-two-aac.mkv --audio-stream 2
    -o ${w}/second.tolv COMMAND_ERROR_IS_FATAL ANY ERROR_QUIET)
execute_process(COMMAND ${QZDUMP} ${w}/second.tolv --audio-out ${w}/second.aac
    OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${FFMPEG} -v error -y -i ${MEDIA}/h264-two-aac.mkv -map 0:2 -c:a copy
    -f adts ${w}/second-reference.aac COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${w}/second-reference.aac
    ${w}/second.aac RESULT_VARIABLE differ)
if(differ OR NOT dump MATCHES "kind=audio[^\n]*sample_rate=8000")
    message(SEND_ERROR "--audio-stream 2: not the second audio stream")
else()
    message(STATUS "--audio-stream 2: the second audio stream, byte for byte")
endif()

# ---- outputs that are not regular files ----
set(pack ${QZPACK} --format new --video ${video} --audio ${MEDIA}/tone-8k.alaw)
execute_process(COMMAND ${pack} -o ${w}/regular.new COMMAND_ERROR_IS_FATAL ANY ERROR_QUIET)

function(expect_same actual what)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${w}/regular.new ${actual}
        RESULT_VARIABLE differ)
    if(differ)
        message(SEND_ERROR "${what}: the bytes differ from packing to a regular file")
    else()
        message(STATUS "${what}: the same bytes as a regular file")
    endif()
endfunction()

# Standard output.
execute_process(COMMAND ${pack} -o - OUTPUT_FILE ${w}/stdout.new RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR EXISTS ${w}/-)
    message(SEND_ERROR "-o -: status ${rc}, or a file named - was made")
endif()
expect_same(${w}/stdout.new "-o -")

# A FIFO, read while qzpack writes: it must still be a FIFO afterwards.
execute_process(COMMAND mkfifo ${w}/out.fifo COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${pack} -o ${w}/out.fifo COMMAND cat ${w}/out.fifo
    OUTPUT_FILE ${w}/from-fifo.new RESULTS_VARIABLE rcs ERROR_QUIET TIMEOUT 30)
execute_process(COMMAND test -p ${w}/out.fifo RESULT_VARIABLE not_fifo)
if(NOT rcs STREQUAL "0;0" OR not_fifo)
    message(SEND_ERROR "FIFO output: statuses ${rcs}; still a FIFO: ${not_fifo} (0 = yes)")
endif()
expect_same(${w}/from-fifo.new "FIFO output")

# A symlink to a regular file: the link stays, its target gets the stream.
file(WRITE ${w}/target.new "old")
file(CREATE_LINK target.new ${w}/link.new SYMBOLIC)
execute_process(COMMAND ${pack} -y -o ${w}/link.new RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT IS_SYMLINK ${w}/link.new)
    message(SEND_ERROR "symlink output: status ${rc}, or the link was replaced")
endif()
file(READ_SYMLINK ${w}/link.new link_target)
if(NOT link_target STREQUAL "target.new")
    message(SEND_ERROR "symlink output: the link now points to ${link_target}")
endif()
expect_same(${w}/target.new "symlink output")
