# Reads the rooms' table of ARCHITECTURE.md: every row whose first cell is one
# room (`name/`) gives that room and, from its last cell ("may call"), the rooms
# named there in backticks. Sets <prefix>_rooms to the rooms in table order and
# <prefix>_<room> to each one's callees; a room with an empty last cell stands
# outside the rule (its list is "-").
function(talvorin_read_layer_table file prefix)
  # Read as one text and split by hand: a CMake list would also break a line
  # at its semicolons and keep brackets together.
  file(READ ${file} text)
  string(REGEX REPLACE "[][;]" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(rooms)
  foreach(row IN LISTS lines)
    if(NOT row MATCHES "^\\| `[a-z]+/` \\|")
      continue()
    endif()
    string(REGEX MATCH "^\\| `([a-z]+)/`" _ "${row}")
    set(room ${CMAKE_MATCH_1})
    string(REGEX MATCH "\\|([^|]*)\\|[ ]*$" _ "${row}")
    set(cell "${CMAKE_MATCH_1}")
    string(STRIP "${cell}" cell)
    set(callees)
    if(cell STREQUAL "")
      set(callees "-")
    else()
      string(REGEX MATCHALL "`[a-z]+/`" named "${cell}")
      foreach(n IN LISTS named)
        string(REGEX REPLACE "`([a-z]+)/`" "\\1" n "${n}")
        list(APPEND callees ${n})
      endforeach()
    endif()
    list(APPEND rooms ${room})
    set(${prefix}_${room} "${callees}" PARENT_SCOPE)
  endforeach()
  if(NOT rooms)
    message(FATAL_ERROR "${file}: no table of rooms found")
  endif()
  set(${prefix}_rooms "${rooms}" PARENT_SCOPE)
endfunction()
