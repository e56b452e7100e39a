# tovrel_sanitizer_defaults(target): compiles the leak suppressions of cmake/lsan.supp into a target
# built with AddressSanitizer. One list serves the tests and the processes they start.
set(TOVREL_LSAN_SUPPRESSIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVREL_LSAN_SUPPRESSIONS_FILE})
file(READ ${TOVREL_LSAN_SUPPRESSIONS_FILE} TOVREL_LSAN_SUPPRESSIONS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp @ONLY)

function(tovrel_sanitizer_defaults target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp)
endfunction()
