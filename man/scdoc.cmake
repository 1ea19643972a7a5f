# cmake -DSCDOC=... -DGZIP=... -DIN=page.1.scd -DOUT=page.1 -DVERSION=... -P scdoc.cmake
#
# Turns one scdoc source into a manual page OUT and its gzip'd copy OUT.gz.
# scdoc 1.11 starts a paragraph after every heading, before every heading and
# at the end of every indented block, where man(7) has no paragraph to start;
# mandoc -T lint warns on each, so those paragraph macros are dropped or moved
# behind the block's end. Nothing else of scdoc's roff is touched.
# scdoc dates the page by SOURCE_DATE_EPOCH when it is set (scripts/package sets
# it), so the pages of one commit are the same bytes; by today otherwise.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${IN}" OUTPUT_VARIABLE roff
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${IN}")
endif()

string(REPLACE "@VERSION@" "${VERSION}" roff "${roff}")
set(before "")
while(NOT roff STREQUAL before)
  set(before "${roff}")
  string(REPLACE "\n.P\n.RE\n" "\n.RE\n.P\n" roff "${roff}")
  string(REPLACE "\n.P\n.P\n" "\n.P\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n(\\.S[HS] )" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "(\n\\.S[HS] [^\n]*)\n\\.P\n" "\\1\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n*$" "\n" roff "${roff}")
endwhile()
file(WRITE "${OUT}" "${roff}")

# -n leaves the name and time out of the header, so equal pages give equal files.
execute_process(COMMAND "${GZIP}" -9 -n -c "${OUT}" OUTPUT_FILE "${OUT}.gz"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
