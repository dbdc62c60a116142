# qzdump by time: -ss/-t and -ss/-to (also as wall-clock times) on the
# listing, --remux and --cut of a 30-second recording in each format (Sh also
# with H.265). The range starts at the key frame at or before -ss; the clip
# that --cut writes is a valid stream of its format, and the clip, remuxed,
# and the range remuxed directly both decode to the same pictures as the same
# frames of the whole recording's remux; a pipe gives the same clip. A range
# that ends before it starts and a bad time are refused.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DWORK_DIR= -P seek.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})

# 30 s at 25 fps, a key frame every 2 s, AAC beside it; and H.265 alone.
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=30
    -f lavfi -i sine=frequency=440:sample_rate=8000:duration=30 -c:v libx264 -g 50 -bf 0
    -pix_fmt yuv420p -c:a aac -b:a 24k ${w}/h264.mp4 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=30
    -c:v libx265 -x265-params keyint=50:min-keyint=50:bframes=0:log-level=error -pix_fmt yuv420p
    ${w}/h265.mkv COMMAND_ERROR_IS_FATAL ANY)

# The pictures' hashes of a file's video, one a line.
function(picture_hashes file out)
    execute_process(COMMAND ${FFMPEG} -v error -i ${file} -map 0:v -fps_mode passthrough -f framemd5 -
        OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
    # The last field of each frame's line (the header lines start with #).
    string(REGEX MATCHALL ", [0-9a-f]+\n" hashes "${lines}")
    set(${out} "${hashes}" PARENT_SCOPE)
endfunction()

function(dump)
    cmake_parse_arguments(D "" "EXPECT;OUT" "ARGS" ${ARGN})
    execute_process(COMMAND ${QZDUMP} ${D_ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    if(NOT rc EQUAL D_EXPECT)
        message(FATAL_ERROR "qzdump ${D_ARGS}: exit ${rc}, not ${D_EXPECT}\n${err}")
    endif()
    if(D_OUT)
        set(${D_OUT} "${out}${err}" PARENT_SCOPE)
    endif()
endfunction()

foreach(run tolv:h264.mp4 new:h264.mp4 sh:h264.mp4 sh:h265.mkv)
    string(REPLACE ":" ";" run ${run})
    list(GET run 0 format)
    list(GET run 1 source)
    set(r ${w}/${format}-${source})
    execute_process(COMMAND ${QZPACK} --format ${format} -i ${w}/${source} -o ${r}.rec -y
        --start "2026-03-01 12:00:00" OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    dump(EXPECT 0 ARGS ${r}.rec --remux ${r}-whole.mkv -y OUT whole)
    # (Sh: a frame takes the time of the video packet that holds its first
    # byte, which a small frame may share with the next second's first: a
    # frame late there.)
    if(NOT whole MATCHES "\\|span=30.0[04]0\\|problems=0")
        message(FATAL_ERROR "${format} ${source}: no span of 30 s from head and tail:\n${whole}")
    endif()
    picture_hashes(${r}-whole.mkv all)

    dump(EXPECT 0 ARGS -ss 12.5 -t 4.5 ${r}.rec --remux ${r}-range.mkv --cut ${r}-clip.rec -y
        OUT listing)
    # The listing starts at the key frame at 12 s and ends before 17 s.
    string(REGEX MATCH "^packet\\|[^\n]*" first "${listing}")
    if(NOT first MATCHES "time=2026-03-01 12:00:12" OR
       (NOT format STREQUAL "sh" AND NOT first MATCHES "kind=key"))
        message(FATAL_ERROR "${format} ${source}: the range starts at ${first}")
    endif()
    if(listing MATCHES "time=2026-03-01 12:00:1[89]" OR
       NOT listing MATCHES "from the key frame at 00:00:12.0[04]0")
        message(FATAL_ERROR "${format} ${source}: the range runs past 17 s:\n${listing}")
    endif()
    # Its summary's span is the range's, 12 s to 17 s, as the clip's own is.
    if(NOT listing MATCHES "\\|span=(5.000|4.960|5.040)\\|problems=0")
        message(FATAL_ERROR "${format} ${source}: the range's span is not 5 s:\n${listing}")
    endif()
    # The clip is valid, 5 s long by its own head and tail.
    dump(EXPECT 0 ARGS ${r}-clip.rec --remux ${r}-clip.mkv --video-out ${r}-clip.es -y OUT clip)
    # Its video starts with the key frame, or (Sh) with the filler data unit
    # that stands for the bytes before it in its first packet (or zero bytes
    # where they are too few for one).
    file(READ ${r}-clip.es head LIMIT 5 HEX)
    if(NOT head MATCHES "^(00000001|0000010c|0000014c01|000000)")
        message(FATAL_ERROR "${format} ${source}: the clip's video starts with ${head}")
    endif()
    if(NOT clip MATCHES "\\|span=(5.000|4.960|5.040)\\|problems=0")
        message(FATAL_ERROR "${format} ${source}: the clip:\n${clip}")
    endif()
    # Frames 300 to 424: 12 s (a key frame) to 17 s (Sh: a frame less where
    # the one before 17 s starts in the packet of 17 s).
    foreach(decoded range clip)
        picture_hashes(${r}-${decoded}.mkv got)
        list(LENGTH got n)
        if(n EQUAL 0)
            set(wanted "")
        else()
            list(SUBLIST all 300 ${n} wanted)
        endif()
        if(NOT got STREQUAL wanted OR n GREATER 125 OR n LESS 124 OR
           (n EQUAL 124 AND NOT format STREQUAL "sh"))
            message(FATAL_ERROR "${format} ${source}: the ${decoded}'s ${n} pictures are not "
                "frames 300 to 424 of the whole")
        endif()
    endforeach()

    # Wall-clock times give the same clip; -to as well as -t.
    dump(EXPECT 0 ARGS -ss "2026-03-01 12:00:12.500" -to "2026-03-01 12:00:17" ${r}.rec
        --cut ${r}-wall.rec -y)
    dump(EXPECT 0 ARGS -ss 00:00:12.5 -to 17 ${r}.rec --cut ${r}-to.rec -y)
    foreach(other wall to)
        file(SHA256 ${r}-${other}.rec a)
        file(SHA256 ${r}-clip.rec b)
        if(NOT a STREQUAL b)
            message(FATAL_ERROR "${format} ${source}: the ${other} clip differs from -ss/-t's")
        endif()
    endforeach()
    # Past the end: from the last key frame, at 28 s, and said so.
    dump(EXPECT 0 ARGS -ss 100 ${r}.rec OUT late)
    if(NOT late MATCHES "from the key frame at 00:00:28.0[04]0" OR
       NOT late MATCHES "the last one: -ss is past the stream's end at 00:00:" OR
       NOT late MATCHES "\\|span=2.0[04]0\\|")
        message(FATAL_ERROR "${format} ${source}: -ss 100:\n${late}")
    endif()
endforeach()

# A pipe is read through (into a temporary file) and gives the same clip.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${w}/sh-h264.mp4.rec
    COMMAND ${QZDUMP} -ss 12.5 -t 4.5 - --head 0 --cut ${w}/piped.rec -y
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(SHA256 ${w}/piped.rec a)
file(SHA256 ${w}/sh-h264.mp4-clip.rec b)
if(NOT rc EQUAL 0 OR NOT a STREQUAL b)
    message(FATAL_ERROR "-ss/-t on a pipe: exit ${rc}, the clip ${a} not ${b}\n${err}")
endif()
# Refused: a range ending before its start, a bad time, -t as a wall-clock
# time, both -to and -t, a network input.
dump(EXPECT 2 ARGS -ss 10 -to 5 ${w}/tolv-h264.mp4.rec OUT err)
dump(EXPECT 2 ARGS -ss 1:75 ${w}/tolv-h264.mp4.rec OUT err)
dump(EXPECT 2 ARGS -t "2026-03-01 12:00:00" ${w}/tolv-h264.mp4.rec OUT err)
dump(EXPECT 2 ARGS -to 5 -t 5 ${w}/tolv-h264.mp4.rec OUT err)
foreach(refused "-to;2026-03-01 11:00:00;the stream's first frame" "-t;0;the range is empty"
        "-ss;3;empty file")
    list(GET refused 0 option)
    list(GET refused 1 value)
    list(GET refused 2 says)
    set(input ${w}/tolv-h264.mp4.rec)
    if(says STREQUAL "empty file")
        file(TOUCH ${w}/empty.rec)
        set(input ${w}/empty.rec)
    endif()
    dump(EXPECT 2 ARGS ${option} ${value} ${input} OUT err)
    if(NOT err MATCHES "${says}")
        message(FATAL_ERROR "${option} ${value}: not '${says}':\n${err}")
    endif()
endforeach()
execute_process(COMMAND sh -c "cat $1 | TMPDIR=${w}/no-such-folder $0 -ss 3 -" ${QZDUMP}
    ${w}/tolv-h264.mp4.rec RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "a pipe is sought through a temporary copy of standard input, which could not be made: .*no-such-folder")
    message(FATAL_ERROR "-ss on a pipe without a temporary folder: exit ${rc}\n${err}")
endif()
# Stopped while a pipe is still being copied (its writer holds it open):
# nothing is sought in the part copied, nothing written.
execute_process(COMMAND sh -c "(cat $1; sleep 4) | timeout --preserve-status -s INT 1 $0 -ss 3 - --cut $2"
    ${QZDUMP} ${w}/tolv-h264.mp4.rec ${w}/stopped.rec RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR EXISTS ${w}/stopped.rec OR
   NOT err MATCHES "stopped by a signal while it was read into its temporary copy")
    message(FATAL_ERROR "a signal while a pipe is copied: exit ${rc}\n${err}")
endif()
dump(EXPECT 2 ARGS -ss 3 --timeout 1 udp://127.0.0.1:39017 OUT err)
if(NOT err MATCHES "a network input cannot be sought")
    message(FATAL_ERROR "-ss on a network input:\n${err}")
endif()
# -t alone: from the start.
dump(EXPECT 0 ARGS -t 3 ${w}/tolv-h264.mp4.rec --head 0 OUT err)
if(NOT err MATCHES "from the start at 00:00:00.000 \\(byte 0\\), to 00:00:03.000")
    message(FATAL_ERROR "-t alone:\n${err}")
endif()

# Two recordings joined, through a pipe: the second's numbers begin again
# (TOLV's frame numbers, Sh's packet numbers), which is no damage: said, and
# the exit status 0. One damaged Sh packet number is one problem and damage,
# as the loss counter says.
foreach(rec tolv-h264.mp4 new-h264.mp4 sh-h264.mp4 sh-h265.mkv)
    execute_process(COMMAND cat ${w}/${rec}.rec ${w}/${rec}.rec COMMAND ${QZDUMP} --head 0 -
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "\\|problems=0" OR
       (NOT rec MATCHES "^new" AND NOT err MATCHES "the sender restarted at byte [0-9]+: "))
        message(FATAL_ERROR "${rec} joined to itself: exit ${rc}\n${out}${err}")
    endif()
endforeach()
# A recording joined after a later one (a camera's clock reset between
# them): a range in either is that range, found by a scan (and one whose end
# its stretch never reaches ends with it); the whole file's
# summary has no duration from its times that step back. (A Sh range ends
# with the packet that holds its last frame's end, completed by the next.)
foreach(format tolv sh)
    set(r ${w}/${format}-h264.mp4)
    execute_process(COMMAND ${QZPACK} --format ${format} -i ${w}/h264.mp4 -o ${r}-earlier.rec -y
        --start "2026-03-01 11:50:00" OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND cat ${r}.rec ${r}-earlier.rec OUTPUT_FILE ${r}-back.rec
        COMMAND_ERROR_IS_FATAL ANY)
    foreach(at "10" "2026-03-01 11:50:10")
        dump(EXPECT 0 ARGS -ss ${at} -t 2 ${r}-back.rec OUT back)
        string(REGEX MATCHALL "packet\\|[^\n]*kind=(video|key|predicted)[^\n]*" frames "${back}")
        list(GET frames 0 first)
        list(GET frames -1 last)
        if(NOT back MATCHES "found by a scan: times step back, to " OR
           NOT back MATCHES "\\|span=2.0[04]0\\|" OR NOT first MATCHES "time=2026-03-01 1[12]:[05]0:10" OR
           NOT last MATCHES "time=2026-03-01 1[12]:[05]0:1[12]")
            message(FATAL_ERROR "${format}: -ss ${at} -t 2 after a later recording:\n${back}")
        endif()
    endforeach()
    # A range whose end its stretch never reaches ends with the stretch.
    dump(EXPECT 0 ARGS -ss 25 -t 10 ${r}-back.rec --cut ${r}-back-clip.rec -y OUT tail)
    if(NOT tail MATCHES "to the end of its stretch, where the times step back" OR
       tail MATCHES "time=2026-03-01 11:50" OR NOT tail MATCHES "time=2026-03-01 12:00:29")
        message(FATAL_ERROR "${format}: -ss 25 -t 10 to the end of the first recording:\n${tail}")
    endif()
    dump(EXPECT 0 ARGS ${r}-back-clip.rec --head 0 OUT clip)
    dump(EXPECT 0 ARGS ${r}-back.rec --head 0 OUT whole)
    if(whole MATCHES "duration=-|span=" OR NOT whole MATCHES "last_time=2026-03-01 11:50:29")
        message(FATAL_ERROR "${format}: the whole of a recording after a later one:\n${whole}")
    endif()
    # Joined to itself its edges are in order, but its times step back in
    # the middle: the frames count its duration (TOLV), no span is told.
    execute_process(COMMAND cat ${r}.rec ${r}.rec OUTPUT_FILE ${r}-twice.rec
        COMMAND_ERROR_IS_FATAL ANY)
    dump(EXPECT 0 ARGS ${r}-twice.rec --head 0 OUT twice)
    if(twice MATCHES "span=" OR (format STREQUAL "tolv" AND NOT twice MATCHES "\\|duration=60.00\\|"))
        message(FATAL_ERROR "${format}: a recording joined to itself:\n${twice}")
    endif()
endforeach()
execute_process(COMMAND ${QZDUMP} ${w}/sh-h264.mp4.rec OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "packet\\|offset=([0-9]+)\\|kind=video[^\n]*\\|number=100\\|" line "${out}")
math(EXPR at "${CMAKE_MATCH_1} + 13")
file(COPY_FILE ${w}/sh-h264.mp4.rec ${w}/odd-number.rec)
execute_process(COMMAND sh -c "printf '\\167\\167' | dd of=$0 bs=1 seek=$1 conv=notrunc status=none"
    ${w}/odd-number.rec ${at} COMMAND_ERROR_IS_FATAL ANY)
dump(EXPECT 1 ARGS ${w}/odd-number.rec --head 0 OUT odd)
if(NOT odd MATCHES "^problem\\|offset=[0-9]+\\|message=packet number [0-9]+, expected 100\nsummary\\|.*\\|problems=1\\|" OR
   NOT odd MATCHES "the packet number at byte [0-9]+ is damaged \\([0-9]+ where 100 was due\\); nothing is lost")
    message(FATAL_ERROR "a damaged Sh packet number:\n${odd}")
endif()
