# Cases of the include check: each writes one line into a room of a scratch copy
# of the layers' table and says whether cmake/check_includes.cmake must refuse it.
#   cmake -DSOURCE_DIR=<the repository> -DWORK_DIR=<scratch folder> -P cmake/check_includes_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -P check_includes_test.cmake")
endif()

# room|line|refused (1) or allowed (0)
set(cases
  "session|#include \"editor/command_line.h\"|1"
  "session|#include <editor/command_line.h>|1"
  "session|#  include   <userfile/record.h>|1"
  "session|#include \"state/../editor/command_line.h\"|1"
  "session|#include \"../editor/command_line.h\"|1"
  "session|#include \"command_line.h\"|1"
  "userfile|#include \"session/session.h\"|1"
  "session|#include \"terminal.h\"|0"
  "session|#include \"platform/platform.h\"|0"
  "session|#include <platform/platform.h>|0"
  "session|#include <sys/stat.h>|0"
  "editor|#include <nlohmann/json.hpp>|0")

set(faults)
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 room)
  list(GET parts 1 line)
  list(GET parts 2 refused)
  math(EXPR n "${n} + 1")
  set(tree ${WORK_DIR}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(COPY ${SOURCE_DIR}/ARCHITECTURE.md DESTINATION ${tree})
  file(WRITE ${tree}/session/terminal.h "#pragma once\n")
  file(WRITE ${tree}/${room}/scratch.cpp "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SOURCE_DIR}/cmake/check_includes.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(refused AND status EQUAL 0)
    list(APPEND faults "${room}/: ${line}: allowed, but the table does not allow it")
  elseif(NOT refused AND NOT status EQUAL 0)
    list(APPEND faults "${room}/: ${line}: refused, but the table allows it: ${out}")
  elseif(refused AND NOT out MATCHES "${room}/scratch.cpp:1: ")
    list(APPEND faults "${room}/: ${line}: refused without naming the file and line: ${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(faults)
  foreach(f IN LISTS faults)
    message(NOTICE "${f}")
  endforeach()
  message(FATAL_ERROR "the include check is wrong in some cases")
endif()
