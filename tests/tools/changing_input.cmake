# qzpack on fields that change on the way or do not fit exactly: each is
# carried as the packets can hold it, with a note that says so, never
# silently. Run as:
#   cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DMEDIA= -DSAMPLES= -DWORK_DIR= -P changing_input.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})
set(video ${SAMPLES}/testsrc-352x288-25fps.h264)
# 100 frames at 352x288, then 25 at 330x186, in one raw stream.
execute_process(COMMAND cat ${video} ${MEDIA}/h264-odd-330x186.h264
    OUTPUT_FILE ${w}/change.h264 COMMAND_ERROR_IS_FATAL ANY)
# A variable frame rate: 80 frames at 40 fps, then 20 at 5 fps (6 s in all,
# while the stream says 40 fps).
execute_process(COMMAND ${FFMPEG} -v quiet -y -f lavfi -i testsrc2=size=64x48:rate=40:duration=2.5
    -vf "setpts='if(lt(N,80),N/40,2+(N-80)/5)/TB'" -c:v libx264 -preset ultrafast
    -fps_mode passthrough ${w}/vfr.mkv COMMAND_ERROR_IS_FATAL ANY)

# CASE NAME NOTE-REGEX LISTING-REGEX ARGS...: qzpack ARGS exits 0 with the
# note, and qzdump's listing of the output matches LISTING-REGEX.
function(case name note listing)
    set(out ${w}/${name}.tolv)
    execute_process(COMMAND ${QZPACK} --format tolv -o ${out} ${ARGN}
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    execute_process(COMMAND ${QZDUMP} ${out} OUTPUT_VARIABLE dump ERROR_QUIET)
    string(STRIP "${err}" err)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "${note}")
        message(SEND_ERROR "${name}: exit status ${rc}, or the note does not match '${note}'\n${err}")
    elseif(NOT dump MATCHES "${listing}")
        message(SEND_ERROR "${name}: the packets do not match '${listing}'")
    else()
        message(STATUS "${name}: ${err}")
    endif()
endfunction()

case(size_change "video frame 100 \\(at 00:00:0[0-9]\\): the picture size changes from 352x288 to 330x186.*330x186 is carried as 328x184"
    "number=75\\|[^\n]*width=352\\|height=288.*number=100\\|[^\n]*width=328\\|height=184"
    --video ${w}/change.h264)
case(size_rounded "1918x1078 is carried as 1912x1072 in TOLV packets \\(they hold multiples of 8\\)"
    "kind=key[^\n]*width=1912\\|height=1072" --video ${video} --size 1918x1078)
case(time_past_2063 "video frame 50 \\(at 00:00:02\\) is past 2063-12-31 23:59:59"
    "number=49\\|[^\n]*time=2063-12-31 23:59:59.*number=50\\|[^\n]*time=2000-01-01 00:00:00"
    --video ${video} --start "2063-12-31 23:59:58")
case(variable_rate "vfr.mkv: the frame rate varies: 100 frames over 5.8. s, not the 2.50 s that 40.000 fps makes"
    "summary[^\n]*duration=6.00\\|duration_from=times" -i ${w}/vfr.mkv)

# The size change remuxed: Matroska and MP4 take the frames length-prefixed
# with the first key frame's sets as their record; the later key frame's own
# sets stay in its frame, so its pictures decode at their new size.
foreach(container mkv mp4)
    set(out ${w}/size_change.${container})
    execute_process(COMMAND ${QZDUMP} ${w}/size_change.tolv --head 0 --remux ${out} -y
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${FFMPEG} -v info -xerror -i ${out} -vf showinfo -f null -
        RESULT_VARIABLE decoded ERROR_VARIABLE log OUTPUT_QUIET)
    string(REGEX MATCHALL " s:352x288 " large "${log}")
    string(REGEX MATCHALL " s:330x186 " small "${log}")
    list(LENGTH large nl)
    list(LENGTH small ns)
    if(NOT rc EQUAL 0 OR NOT decoded EQUAL 0 OR NOT nl EQUAL 100 OR NOT ns EQUAL 25)
        message(SEND_ERROR "size change into ${container}: exit status ${rc}, decoding ${decoded}, "
            "${nl} pictures at 352x288 and ${ns} at 330x186 (not 100 and 25)")
    else()
        message(STATUS "size change into ${container}: 100 pictures at 352x288, 25 at 330x186")
    endif()
endforeach()
