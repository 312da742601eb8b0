# Post-link checks of the firmware image; any failure stops the build.
#   cmake -DELF=clock.elf -DMAP=clock.map -DNM=.. -DREADELF=.. -DOBJDUMP=.. -P check-image.cmake
#
# What is checked, and why:
#  - `main` is at 0x0C100000 and is the entry: the monitor jumps to the image's first byte.
#  - The allocated sections are, in address order, a subsequence of .text .rodata .init_array
#    .data .lcdbuffer .bss: nothing stray lands before main or between data and frame buffer.
#  - .init_array (constructors) is empty: there is no start-up code to run it.
#  - .lcdbuffer, once lcd_buffer exists, is 38400 bytes, word aligned and inside one 4 MB
#    block (the LCD controller takes address bits 27..22 once per frame).
#  - Only our objects and libgcc are linked (no C library slipped in).
#  - No BLX or CLZ instruction: the ARM7TDMI (ARMv4T) has neither.
cmake_minimum_required(VERSION 3.20)

set(IMAGE_BASE 0x0C100000)
set(LCD_BUFFER_BYTES 38400)
set(failures "")

macro(fail message)
  string(APPEND failures "  - ${message}\n")
endmacro()

function(run_tool out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "image check: '${ARGN}' failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

foreach(var ELF MAP NM READELF OBJDUMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "image check: ${var} not given")
  endif()
endforeach()

# ---- main at the image base, and the entry --------------------------------------------------
run_tool(symbols ${NM} ${ELF})
if(symbols MATCHES "(^|\n)([0-9a-f]+) T main\n")
  math(EXPR main_addr "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR base "${IMAGE_BASE}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT main_addr STREQUAL base)
    fail("main is at ${main_addr}, not at ${base}")
  endif()
else()
  fail("no global function main")
endif()

run_tool(header ${READELF} -h ${ELF})
if(header MATCHES "Entry point address: +(0x[0-9a-f]+)")
  math(EXPR entry "${CMAKE_MATCH_1}")
  math(EXPR base "${IMAGE_BASE}")
  if(NOT entry EQUAL base)
    fail("entry point is ${CMAKE_MATCH_1}, not main at ${IMAGE_BASE}")
  endif()
else()
  fail("no entry point in the ELF header")
endif()

# ---- Allocated sections: order and contents ---------------------------------------------------
run_tool(section_table ${READELF} -S -W ${ELF})
string(REPLACE "\n" ";" section_lines "${section_table}")
set(allowed_order .text .rodata .init_array .data .lcdbuffer .bss)
set(next_allowed 0)
set(previous_name "")
set(previous_end 0)
foreach(line IN LISTS section_lines)
  if(NOT line MATCHES "\\] +([^ ]+) +([A-Z_]+) +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) [0-9a-f]+ +([A-Z]*) ")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(flags ${CMAKE_MATCH_5})
  math(EXPR addr "0x${CMAKE_MATCH_3}")
  math(EXPR size "0x${CMAKE_MATCH_4}")
  if(NOT flags MATCHES "A")
    continue()  # debug info, comments, attributes: not part of the loaded image
  endif()
  list(FIND allowed_order ${name} index)
  if(index LESS 0)
    fail("unexpected allocated section ${name}")
    continue()
  endif()
  if(index LESS next_allowed OR addr LESS previous_end)
    fail("section ${name} is out of order (after ${previous_name})")
  endif()
  math(EXPR next_allowed "${index} + 1")
  math(EXPR previous_end "${addr} + ${size}")
  set(previous_name ${name})

  if(name STREQUAL ".init_array" AND size GREATER 0)
    fail(".init_array holds ${size} bytes of constructors: a global is not constant-initialised")
  endif()
  if(name STREQUAL ".lcdbuffer" AND size GREATER 0)
    math(EXPR last "${addr} + ${size} - 1")
    math(EXPR first_block "${addr} >> 22")
    math(EXPR last_block "${last} >> 22")
    math(EXPR misalign "${addr} % 4")
    if(NOT size EQUAL LCD_BUFFER_BYTES)
      fail(".lcdbuffer is ${size} bytes, not ${LCD_BUFFER_BYTES}")
    endif()
    if(NOT misalign EQUAL 0)
      fail(".lcdbuffer is not word aligned")
    endif()
    if(NOT first_block EQUAL last_block)
      fail(".lcdbuffer crosses a 4 MB boundary")
    endif()
  endif()
endforeach()

# ---- Only our objects and libgcc --------------------------------------------------------------
file(STRINGS ${MAP} map_lines)
foreach(line IN LISTS map_lines)
  if(line MATCHES "^LOAD (.+)$")
    set(input "${CMAKE_MATCH_1}")
    get_filename_component(input_name "${input}" NAME)
    if(input STREQUAL "linker stubs")
      continue()  # the linker's own veneers, not an input file
    endif()
    if(NOT input_name MATCHES "\\.(o|obj)$" AND NOT input_name STREQUAL "libgcc.a")
      fail("linked input ${input} is neither one of our objects nor libgcc")
    endif()
  elseif(line MATCHES "^([^ (]+\\.a)\\(")
    get_filename_component(archive_name "${CMAKE_MATCH_1}" NAME)
    if(NOT archive_name STREQUAL "libgcc.a")
      fail("member of ${CMAKE_MATCH_1} linked")
    endif()
  endif()
endforeach()

# ---- No ARMv5 instructions ------------------------------------------------------------------
run_tool(disassembly ${OBJDUMP} -d ${ELF})
string(REGEX MATCHALL "\n +[0-9a-f]+:\t[0-9a-f]+ \t(blx|clz)[^\n]*" v5_lines "${disassembly}")
foreach(v5 IN LISTS v5_lines)
  string(STRIP "${v5}" v5)
  fail("instruction the ARM7TDMI lacks: ${v5}")
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "image check of ${ELF} failed:\n${failures}")
endif()
message(STATUS "image check passed")
