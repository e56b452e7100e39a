# Builds the fixture tree once clean, which must pass, and once with each disguised fault, which
# must fail the build and name the faulty source.
# Run as: cmake -DFIXTURE=... -DWORK=... -DLAYER_CHECK=... -P run_layer_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(faults core/base/relative.cpp core/base/angle.cpp core/base/indented.cpp core/base/through.cpp
    core/net/sideways.cpp app/update/upward.cpp)
foreach(fault IN ITEMS "" ${faults})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G Ninja -DFAULT=${fault}
                          -DLAYER_CHECK=${LAYER_CHECK}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "The fixture does not configure:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT fault AND failed)
    message(FATAL_ERROR "The clean fixture fails the build:\n${output}")
  elseif(fault AND NOT failed)
    message(FATAL_ERROR "${fault} passes the layer check:\n${output}")
  elseif(fault AND NOT output MATCHES "${fault} includes core/analysis/analysis.h|${fault} includes app/state/state.h")
    message(FATAL_ERROR "The build fails, but not for ${fault}'s include:\n${output}")
  endif()
endforeach()
