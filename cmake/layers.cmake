# The layer rule of ARCHITECTURE.md, checked by every build from its table: each
# room's library linked whole beside only the rooms it may call, the rooms the
# tools link, and the includes of every room (cmake/check_includes.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/layer_table.cmake)
set(layer_doc ${PROJECT_SOURCE_DIR}/ARCHITECTURE.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layer_doc})
talvorin_read_layer_table(${layer_doc} layer)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/layers)

# Whole, because an archive alone links an upward call whenever something else
# pulls the callee in. The callees by their files, not their targets, which
# would bring what their own CMake lines link; upper rooms first, for one pass.
set(layer_link_order ${layer_rooms})
list(REVERSE layer_link_order)
foreach(room IN LISTS layer_rooms)
  if(NOT TARGET talvorin_${room})
    continue()
  endif()
  set(check layer_check_${room})
  add_executable(${check} ${CMAKE_CURRENT_LIST_DIR}/layer_check.cpp)
  set_target_properties(${check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layers)
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,$<TARGET_FILE:talvorin_${room}>>")
  add_dependencies(${check} talvorin_${room})
  foreach(callee IN LISTS layer_link_order)
    if(callee IN_LIST layer_${room})
      if(NOT TARGET talvorin_${callee})
        message(FATAL_ERROR "ARCHITECTURE.md: ${room}/ may call ${callee}/, which has no library")
      endif()
      target_link_libraries(${check} PRIVATE $<TARGET_FILE:talvorin_${callee}>)
      add_dependencies(${check} talvorin_${callee})
    endif()
  endforeach()
endforeach()

# Every room a target links, through the libraries it links.
function(talvorin_linked_rooms target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS direct iface)
      if(lib MATCHES "^talvorin_([a-z]+)$" AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  list(TRANSFORM seen REPLACE "^talvorin_" "")
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "/, " tool_rooms "${layer_tools}/")
foreach(tool IN LISTS tools)
  talvorin_linked_rooms(${tool} linked)
  foreach(room IN LISTS linked)
    if(NOT room IN_LIST layer_tools)
      message(FATAL_ERROR "${tool} links ${room}/: ARCHITECTURE.md gives tools/ only ${tool_rooms}")
    endif()
  endforeach()
endforeach()

set(layer_include_check ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
set(layer_sources)
foreach(room IN LISTS layer_rooms)
  if(layer_${room} STREQUAL "-")
    continue()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${room}/*.cpp ${PROJECT_SOURCE_DIR}/${room}/*.h)
  list(APPEND layer_sources ${files})
endforeach()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/layers/includes.checked
  COMMAND ${layer_include_check}
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layers/includes.checked
  DEPENDS ${layer_doc} ${layer_sources} ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
          ${CMAKE_CURRENT_LIST_DIR}/layer_table.cmake
  COMMENT "Checking the includes against the layers of ARCHITECTURE.md" VERBATIM)
add_custom_target(layer_includes ALL DEPENDS ${PROJECT_BINARY_DIR}/layers/includes.checked)

if(TALVORIN_TESTS)
  enable_testing()
  add_test(NAME layer_includes COMMAND ${layer_include_check})
  add_test(NAME layer_includes_cases COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
           -DWORK_DIR=${PROJECT_BINARY_DIR}/layers/include_cases -P ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.cmake)
endif()
