# An installed qzdump finds its FFmpeg module in the library folder beside
# its own, also after the whole prefix has moved: --remux works from there.
# Run as: cmake -DBUILD_DIR= -DRECORDING= -DWORK_DIR= -P dump_installed.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
execute_process(COMMAND ${WORK_DIR}/moved/bin/qzdump ${RECORDING} --head 0 --remux
        ${WORK_DIR}/out.mkv
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/out.mkv)
    message(FATAL_ERROR "the installed qzdump cannot remux (${rc}):\n${err}")
endif()
execute_process(COMMAND ${WORK_DIR}/moved/bin/qzdump --version OUTPUT_VARIABLE out)
if(NOT out MATCHES "libavformat [0-9]")
    message(FATAL_ERROR "the installed qzdump names no FFmpeg library: ${out}")
endif()
