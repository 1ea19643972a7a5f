# Compiles command_table_cases.cpp once for each case: the sound table must
# compile and every other case must be refused by the compiler.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<the repository> -P tests/compile/compile_cases.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CXX OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DCXX=<compiler> -DSOURCE_DIR=<repository> -P compile_cases.cmake")
endif()

set(cases_file ${SOURCE_DIR}/tests/compile/command_table_cases.cpp)
file(STRINGS ${cases_file} case_lines REGEX "defined\\(CASE_[A-Z0-9_]+\\)")
set(faults)
set(count 0)
foreach(line IN LISTS case_lines)
  string(REGEX MATCH "CASE_[A-Z0-9_]+" name "${line}")
  math(EXPR count "${count} + 1")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -D${name} -I${SOURCE_DIR}
                          ${cases_file}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(name STREQUAL "CASE_SOUND")
    if(NOT status EQUAL 0)
      list(APPEND faults "${name}: refused, but it is sound:\n${out}")
    endif()
  elseif(status EQUAL 0)
    list(APPEND faults "${name}: compiled, but the table is faulty")
  elseif(NOT out MATCHES "throw")
    # Refused for another reason than the table's checks (a typo in the case).
    list(APPEND faults "${name}: refused, but not by a check of the table:\n${out}")
  endif()
endforeach()
if(count LESS 2)
  message(FATAL_ERROR "no cases found in ${cases_file}")
endif()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${count} cases of the command table as expected")
