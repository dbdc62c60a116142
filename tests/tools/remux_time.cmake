# qzdump --remux times video from the packets' own clocks: a 29.97 fps
# recording (carried as 30) stays within a frame of its audio over ten
# minutes, and frames qzpack skipped leave a gap instead of pulling what
# follows early.
# Sh video is timed as TOLV is where frames are presented out of their
# decode order around a second's edge, a clock that steps back is not
# followed into the times already given, and AAC that changes its rate keeps
# its times in MPEG-TS and ends at the change in Matroska.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DFFPROBE= -DMEDIA= -DSAMPLES= -DWORK_DIR=
#   -P remux_time.cmake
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

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(ff out)
    execute_process(COMMAND ${FFMPEG} -v error -y ${ARGN} ${w}/${out} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The values of one entry (packet=pts, frame=pts_time, ...) of a stream.
function(probe file stream entry out)
    run(${FFPROBE} -v error -select_streams ${stream} -show_entries ${entry} -of csv=p=0 ${file})
    string(REGEX MATCHALL "-?[0-9.]+" values "${last_output}")
    set(${out} "${values}" PARENT_SCOPE)
endfunction()

# Every video frame of the source goes out, each at a time of its own, the
# decoder presents them in rising order at least half a frame apart (25 fps),
# and ffmpeg finds the decode times rising.
function(expect_every_frame source out what)
    probe(${source} v packet=pts source)
    probe(${out} v packet=pts packets)
    list(LENGTH source want)
    list(LENGTH packets got)
    set(unique ${packets})
    list(REMOVE_DUPLICATES unique)
    list(LENGTH unique distinct)
    if(NOT got EQUAL want OR NOT distinct EQUAL got)
        message(SEND_ERROR "${what}: ${got} video frames of ${want}, "
            "${distinct} distinct times: ${packets}")
    endif()
    probe(${out} v frame=pts_time shown)
    set(last -20000)
    foreach(time ${shown})
        microseconds(${time} us)
        math(EXPR step "${us} - ${last}")
        if(step LESS 20000)
            message(SEND_ERROR "${what}: the decoder presents ${us} us ${step} us after the "
                "frame before, under half a frame at 25 fps: ${shown}")
            break()
        endif()
        set(last ${us})
    endforeach()
    run(${FFMPEG} -v warning -i ${out} -f null -)
    if(last_error MATCHES "monoton")
        message(SEND_ERROR "${what}: ${last_error}")
    endif()
endfunction()

# Sh video whose presentation order crosses a second's edge against its
# decode order: the leading pictures of open GOPs (presented before their key
# frame, decoded after it), and a join of two recordings 60 ms apart, which
# puts the seconds' edges inside GOPs.
set(src testsrc2=size=352x288:rate=25)
set(x264 -c:v libx264 -g 25 -bf 3)
ff(og264.mp4 -f lavfi -i ${src} -t 4 ${x264} -x264-params open-gop=1)
ff(og265.mkv -f lavfi -i ${src} -t 3 -c:v libx265 -x265-params log-level=error:keyint=25)
ff(part1.ts -f lavfi -i ${src} -f lavfi -i sine=r=48000 -t 4 ${x264} -c:a aac)
ff(part2.ts -f lavfi -i ${src} -f lavfi -i sine=r=48000 -t 4 ${x264} -c:a aac
    -output_ts_offset 4.1)
execute_process(COMMAND cat ${w}/part1.ts ${w}/part2.ts OUTPUT_FILE ${w}/joined.ts
    COMMAND_ERROR_IS_FATAL ANY)
foreach(input og264.mp4 og265.mkv joined.ts)
    run(${QZPACK} --format sh -i ${w}/${input} -o ${w}/${input}.sh -y)
    run(${QZDUMP} ${w}/${input}.sh --head 0 --remux ${w}/${input}.sh.mkv -y)
    expect_every_frame(${w}/${input} ${w}/${input}.sh.mkv "${input} through Sh")
endforeach()

# A camera clock that steps back (an NTP correction), made as a join whose
# second recording starts 0.1 s before the first ends, with B-frames and
# without: the remux keeps stepping at the frame rate rather than follow the
# clock into times it has given, where frames would pile on one instant.
foreach(bf 3 0)
    set(enc -f lavfi -i ${src} -f lavfi -i sine=r=48000 -t 4 -c:v libx264 -g 25 -bf ${bf}
        -c:a aac)
    ff(ahead${bf}.ts ${enc})
    ff(behind${bf}.ts ${enc} -output_ts_offset 3.9)
    execute_process(COMMAND cat ${w}/ahead${bf}.ts ${w}/behind${bf}.ts
        OUTPUT_FILE ${w}/back${bf}.ts COMMAND_ERROR_IS_FATAL ANY)
    foreach(format tolv sh)
        run(${QZPACK} --format ${format} -i ${w}/back${bf}.ts -o ${w}/back${bf}.${format} -y)
        foreach(container mkv mp4)
            set(out ${w}/back${bf}.${format}.${container})
            run(${QZDUMP} ${w}/back${bf}.${format} --head 0 --remux ${out} -y)
            expect_every_frame(${w}/back${bf}.ts ${out}
                "a clock stepping back, -bf ${bf}, ${format} into ${container}")
        endforeach()
    endforeach()
endforeach()

# AAC at 48000 Hz stereo, then 16000 Hz mono. MPEG-TS keeps the ADTS headers:
# the frames after the change are 64 ms each, and the audio's last frame
# starts where the samples of both parts say. Matroska keeps one
# configuration: its audio ends at the change, with a message and exit 1.
set(pic -f lavfi -i testsrc2=size=64x48:rate=25)
ff(a48.ts ${pic} -f lavfi -i sine=r=48000 -t 1 ${x264} -ac 2 -c:a aac)
ff(a16.ts ${pic} -f lavfi -i sine=r=16000 -t 1 ${x264} -ac 1 -c:a aac -output_ts_offset 1.1)
execute_process(COMMAND cat ${w}/a48.ts ${w}/a16.ts OUTPUT_FILE ${w}/rates.ts
    COMMAND_ERROR_IS_FATAL ANY)
run(${QZPACK} --format tolv -i ${w}/rates.ts -o ${w}/rates.tolv -y)
probe(${w}/a48.ts a packet=pts first)
list(LENGTH first first)
run(${QZDUMP} ${w}/rates.tolv --head 0 --remux ${w}/rates.ts.ts -y)
probe(${w}/rates.ts.ts a frame=pts_time starts)
list(LENGTH starts frames)
list(GET starts 0 start)
list(GET starts -1 end)
microseconds(${start} start)
microseconds(${end} end)
math(EXPR want "${first} * 1024 * 1000000 / 48000 + (${frames} - ${first} - 1) * 64000")
math(EXPR off "${end} - ${start} - ${want}")
if(off GREATER 100 OR off LESS -100 OR last_error MATCHES "changes")
    message(SEND_ERROR "a rate change into MPEG-TS: the last of ${frames} audio frames "
        "starts ${off} us off the samples' count (${want} us)\n${last_error}")
endif()
expect_status(1 ${QZDUMP} ${w}/rates.tolv --head 0 --remux ${w}/rates.mkv -y)
probe(${w}/rates.mkv a packet=pts kept)
list(LENGTH kept kept)
if(NOT kept EQUAL first OR NOT last_error MATCHES
        "the AAC changes from 48000 Hz stereo to 16000 Hz mono at offset [0-9]+; Matroska keeps")
    message(SEND_ERROR "a rate change into Matroska: ${kept} audio frames of the first "
        "${first}:\n${last_error}")
endif()
