# tovrel_add_layer_check(DIRECTORY...): once the libraries of those directories are declared, every
# build checks what the compiler itself found each of their objects to include (ninja's record of
# the depfiles) against the links the library declares: an object may include headers of its own
# library's folders and of the libraries it links, directly or through others, and nothing else of
# the source tree. Reading the compiler's record rather than the source text, no spelling of an
# include escapes: relative, angle-bracketed, indented or reached through another header.
#
# A folder is core/<layer>/ or app/<part>/ or, elsewhere, the top folder (shell/, web/).

function(tovrel_layer_folder path out)
  string(REPLACE "/" ";" parts "${path}")
  list(LENGTH parts count)
  list(GET parts 0 top)
  if((top STREQUAL "core" OR top STREQUAL "app") AND count GREATER 2)
    list(GET parts 1 second)
    set(${out} "${top}/${second}" PARENT_SCOPE)
  else()
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

# The folders of a target's own sources; a generated source counts where its source folder would be.
function(tovrel_target_folders target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR source STREQUAL "sources-NOTFOUND")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE generated)
    if(generated)
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_BINARY_DIR})
    else()
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    endif()
    tovrel_layer_folder("${source}" folder)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# The targets of `targets` that `target` links, directly or through others.
function(tovrel_linked_targets target targets out)
  set(found "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST targets AND NOT link IN_LIST found)
        list(APPEND found ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(tovrel_add_layer_check)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    message(FATAL_ERROR "The layer check reads ninja's record of each object's includes: configure with -G Ninja")
  endif()
  set(targets "")
  foreach(dir IN LISTS ARGN)
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS dir_targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "UTILITY")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endforeach()

  set(rules "")
  set(objects "")
  foreach(target IN LISTS targets)
    tovrel_target_folders(${target} folders_${target})
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR NOT folders_${target})
      continue()
    endif()
    tovrel_linked_targets(${target} "${targets}" linked)
    set(allowed ${folders_${target}})
    foreach(link IN LISTS linked)
      list(APPEND allowed ${folders_${link}})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed)
    string(APPEND rules "${target}|${allowed}\n")
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  set(rules_file ${CMAKE_BINARY_DIR}/layer_rules.txt)
  file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}" @ONLY)

  set(stamp ${CMAKE_BINARY_DIR}/layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DNINJA=${CMAKE_MAKE_PROGRAM} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DRULES=${rules_file} -DSTAMP=${stamp}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake
    DEPENDS ${objects} ${rules_file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake
    COMMENT "Checking that every object includes only what its library links"
    VERBATIM)
  add_custom_target(check_layers ALL DEPENDS ${stamp})
  add_dependencies(check_layers ${targets})
endfunction()
