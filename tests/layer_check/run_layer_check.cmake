# Builds a copy of the fixture tree once clean, which must pass, and once with each disguised
# fault of faults/ put into it, which must fail the build and name the faulty file.
# Run as: cmake -DFIXTURE=... -DFAULTS=... -DWORK=... -DLAYER_CHECK=... -P run_layer_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
# Each case: the faulty file (named in the message), then any file it needs beside it.
set(cases "" core/base/relative.cpp core/base/angle.cpp core/base/indented.cpp
    "core/base/through.cpp,core/base/through.h" core/base/reaching.h core/net/sideways.cpp app/update/upward.cpp)
foreach(case IN LISTS cases)
  string(REPLACE "," ";" files "${case}")
  set(fault "${case}")
  if(files)
    list(GET files 0 fault)
  endif()
  file(REMOVE_RECURSE ${WORK}/src)
  file(COPY ${FIXTURE}/ DESTINATION ${WORK}/src)
  foreach(file IN LISTS files)
    cmake_path(GET file PARENT_PATH folder)
    file(COPY ${FAULTS}/${file} DESTINATION ${WORK}/src/${folder})
  endforeach()
  set(source_fault "")
  if(fault MATCHES "\\.cpp$")
    set(source_fault ${fault})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G Ninja -DFAULT=${source_fault}
                          -DLAYER_CHECK=${LAYER_CHECK}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "The fixture does not configure:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT fault AND failed)
    message(FATAL_ERROR "The clean fixture fails the build:\n${output}")
  elseif(fault AND NOT failed)
    message(FATAL_ERROR "${fault} passes the layer check:\n${output}")
  elseif(fault AND NOT output MATCHES "${fault}[^\n]* includes (core/analysis/analysis.h|app/state/state.h)")
    message(FATAL_ERROR "The build fails, but not for ${fault}'s include:\n${output}")
  endif()
endforeach()
