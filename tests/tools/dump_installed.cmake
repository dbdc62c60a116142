# An installed qzdump runs from where it is installed, also after the whole
# prefix has moved: on Windows beside the qzread.dll it needs; elsewhere
# finding qzread and its FFmpeg module in the library folder beside its own,
# so that --remux works from there.
# Run as: cmake -DBUILD_DIR= -DRECORDING= -DWORK_DIR= [-DRUN=EMULATOR|ITS|ARGUMENTS]
#   [-DMODULE=1] -P dump_installed.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" RUN "${RUN}")  # the emulator's command, | between its parts

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
file(COPY ${RECORDING} DESTINATION ${WORK_DIR})
get_filename_component(recording ${RECORDING} NAME)
file(GLOB qzdump ${WORK_DIR}/moved/bin/qzdump*)

execute_process(COMMAND ${RUN} ${qzdump} ${recording} --head 0 WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^summary\\|")
    message(FATAL_ERROR "the installed qzdump (${qzdump}) cannot validate (${rc}):\n${out}\n${err}")
endif()
if(MODULE)
    execute_process(COMMAND ${RUN} ${qzdump} ${recording} --head 0 --remux out.mkv
        WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/out.mkv)
        message(FATAL_ERROR "the installed qzdump cannot remux (${rc}):\n${err}")
    endif()
    execute_process(COMMAND ${RUN} ${qzdump} --version OUTPUT_VARIABLE out)
    if(NOT out MATCHES "libavformat [0-9]")
        message(FATAL_ERROR "the installed qzdump names no FFmpeg library: ${out}")
    endif()
endif()
