# Install step: strips the symbols and debug information from the installed DLL QZ_DLL
# (relative to the prefix) with QZ_STRIP; its NAME.dll.debug keeps it.
set(dll "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QZ_DLL}")
execute_process(COMMAND "${QZ_STRIP}" --strip-all "${dll}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${QZ_STRIP} --strip-all failed on ${dll}")
endif()
