# qzstream_add_c_library(NAME SOURCES src...): one of the project's C
# libraries (qzstream, qzread), built and installed the same way from the same
# folder layout:
#   include/NAME.h                      the public header
#   include/*.h                         optional: further public headers
#   include/NAME_version.h.in           optional: a second public header,
#                                       configured with the project version
#   src/dllmain.cpp, src/version.rc.in  Windows: a do-nothing DllMain and the
#                                       version resource (configured with
#                                       LIBRARY_DESCRIPTION)
#   NAME.def                            Windows: the exports under their plain names
#   cmake/NAMEConfig.cmake.in, cmake/NAME.pc.in   the CMake and pkg-config packages
#
# It makes NAME_objects (an object library the tests link to reach the
# internals; it defines NAME_BUILD for itself and its users, so they do not
# see dllimport), the shared library NAME with its alias
# NAME::NAME, and the install rules: header, library (NAME.dll, libNAME.dll.a
# and NAME.def on Windows), the CMake package NAME and NAME.pc, both
# relocatable. On Windows the DLL is installed stripped, its debug
# information beside it in NAME.dll.debug (see qzstream_install_stripped_dll).
include(CMakePackageConfigHelpers)

# The DLL hosts ship carries no debug information; NAME.dll.debug beside it
# keeps it for the developer, and the DLL names that file in its
# .gnu_debuglink section, where gdb looks (next to the DLL, or in a .debug
# folder beside it). The built DLL keeps its debug information, so the tests
# and a debugger in the build tree see it in place; the installed one is
# stripped whether or not `cmake --install --strip` is asked for.
function(qzstream_install_stripped_dll name)
    if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
        message(FATAL_ERROR "objcopy and strip are needed to install ${name}.dll stripped")
    endif()
    set(debug $<TARGET_FILE_NAME:${name}>.debug)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${name}> ${debug}
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE_NAME:${name}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
        COMMENT "Keeping the debug information of ${name} in ${debug}"
        VERBATIM)
    install(FILES $<TARGET_FILE:${name}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "set(QZ_STRIP [[${CMAKE_STRIP}]])
set(QZ_DLL [[${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${name}>]])")
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/QzstreamStripInstalled.cmake)
endfunction()

function(qzstream_add_c_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES")
    string(TOUPPER ${name} upper)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})

    file(GLOB headers CONFIGURE_DEPENDS ${dir}/include/*.h)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/include)
    if(EXISTS ${dir}/include/${name}_version.h.in)
        configure_file(${dir}/include/${name}_version.h.in ${generated}/${name}_version.h @ONLY)
        list(APPEND headers ${generated}/${name}_version.h)
    endif()

    add_library(${name}_objects OBJECT ${arg_SOURCES})
    # wire/: the codes the formats carry, shared by the libraries and the tools.
    target_include_directories(${name}_objects
        PUBLIC
            $<BUILD_INTERFACE:${dir}/include>
            $<BUILD_INTERFACE:${generated}>
            $<BUILD_INTERFACE:${dir}/src>
            $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/wire>
    )
    target_compile_features(${name}_objects PUBLIC cxx_std_17)
    target_compile_definitions(${name}_objects PUBLIC ${upper}_BUILD)
    target_link_libraries(${name}_objects PRIVATE qzstream_warnings)
    set_target_properties(${name}_objects PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
    )

    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
    add_library(${name}::${name} ALIAS ${name})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${dir}/include>
        $<BUILD_INTERFACE:${generated}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    )
    set_target_properties(${name} PROPERTIES
        LINKER_LANGUAGE CXX
        PUBLIC_HEADER "${headers}"
    )

    if(WIN32)
        set(LIBRARY_DESCRIPTION "${arg_DESCRIPTION}")
        configure_file(${dir}/src/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
        target_sources(${name} PRIVATE
            ${dir}/src/dllmain.cpp
            ${dir}/${name}.def
            ${CMAKE_CURRENT_BINARY_DIR}/version.rc
        )
        target_link_libraries(${name} PRIVATE qzstream_warnings)
        set_target_properties(${name} PROPERTIES PREFIX "")
    else()
        set_target_properties(${name} PROPERTIES
            VERSION ${PROJECT_VERSION}
            SOVERSION ${PROJECT_VERSION_MAJOR}
        )
    endif()

    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    install(TARGETS ${name} EXPORT ${name}Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    )
    if(WIN32)
        install(FILES ${dir}/${name}.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
        qzstream_install_stripped_dll(${name})
    endif()
    install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${cmake_dir})

    configure_package_config_file(${dir}/cmake/${name}Config.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
        INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES
        ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        DESTINATION ${cmake_dir})

    # The .pc file finds the prefix from its own place, so the package can move.
    file(RELATIVE_PATH PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" PC_PREFIX "${PC_PREFIX}")
    set(LIBRARY_DESCRIPTION "${arg_DESCRIPTION}")
    configure_file(${dir}/cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
