# The status line of `tarvfw upload` as a user sees it: on a terminal of a
# given width (a pseudo-terminal through `script`), and in a log off a
# terminal.
#   cmake -DTARVFW=... -DEMULATOR=... -DSCRIPT=... -DWORK_DIR=... -P cli_progress_test.cmake
# SCRIPT empty: no pseudo-terminal here; only the log is checked.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)
string(ASCII 27 escape)

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05)
# Another seed: nearly every byte differs from new.bin.
run_expecting(build-other 0 build-image "${w}/other.bin" --version 1.03 --seed 7)
set(fw "${w}/new.bin")

# run_on_terminal(COLUMNS args...): runs tarvfw on a pseudo-terminal COLUMNS
# wide; sets rc and out (the terminal's output, carriage returns kept).
function(run_on_terminal columns)
  set(words "")
  foreach(word ${EMULATOR} "${TARVFW}" ${ARGN})
    string(APPEND words " '${word}'")
  endforeach()
  execute_process(COMMAND "${SCRIPT}" -qec "stty cols ${columns} rows 24; exec env -u COLUMNS -u NO_COLOR TERM=xterm ${words}" /dev/null
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# bar_lines(OUT_VARIABLE TEXT): every drawing of the bar in TEXT (the pieces
# between carriage returns and line feeds that start with '['), colour
# escapes taken out.
function(bar_lines variable text)
  string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" plain "${text}")
  string(REPLACE ";" "," plain "${plain}")
  string(REGEX REPLACE "[\r\n]+" ";" pieces "${plain}")
  set(bars "")
  foreach(piece IN LISTS pieces)
    string(REGEX REPLACE " +$" "" piece "${piece}")
    if(piece MATCHES "^\\[[.~=#!]+\\] ")
      list(APPEND bars "${piece}")
    endif()
  endforeach()
  set(${variable} "${bars}" PARENT_SCOPE)
endfunction()

# check_bars(NAME COLUMNS BARS): each drawing fits in COLUMNS - 1 columns,
# and the share never goes back.
function(check_bars name columns bars)
  list(LENGTH bars count)
  if(count LESS 2)
    message(FATAL_ERROR "${name}: ${count} drawings of the bar:\n${out}")
  endif()
  set(previous 0)
  foreach(bar IN LISTS bars)
    string(LENGTH "${bar}" length)
    if(NOT length LESS columns)
      message(FATAL_ERROR "${name}: a line of ${length} columns on a terminal of ${columns}:\n${bar}")
    endif()
    if(NOT bar MATCHES "\\] +([0-9]+)% ")
      message(FATAL_ERROR "${name}: no share in '${bar}'")
    endif()
    if(CMAKE_MATCH_1 LESS previous)
      message(FATAL_ERROR "${name}: the share went back from ${previous}% to ${CMAKE_MATCH_1}%:\n${bars}")
    endif()
    set(previous ${CMAKE_MATCH_1})
  endforeach()
endfunction()

# check_colours(NAME TEXT): every escape is a colour of the set that reads on
# a light and a dark background alike: reset, red, green, magenta. No other
# escape (cursor or erase) reaches the terminal.
function(check_colours name text)
  # (A '[' in a list element would keep CMake from splitting the list.)
  string(REPLACE "[" "(" text "${text}")
  string(REGEX MATCHALL "${escape}[^a-zA-Z]*[a-zA-Z]" escapes "${text}")
  foreach(sequence IN LISTS escapes)
    if(NOT sequence MATCHES "^${escape}\\((0|31|32|35)m$")
      string(REPLACE "${escape}" "ESC" shown "${sequence}")
      message(FATAL_ERROR "${name}: escape ${shown} on the terminal")
    endif()
  endforeach()
endfunction()

if(SCRIPT)
  # A controller that holds other firmware: the first read finds what to
  # write ('~'), which is no failure ('!').
  set(other "--simulate=0300:TV000123,image=${w}/other.bin,latency=1")
  foreach(columns 120 80 60 50 40)
    run_on_terminal(${columns} upload "${fw}" "${other}" --yes)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "terminal-${columns}: exit code ${rc}\n${out}")
    endif()
    bar_lines(bars "${out}")
    check_bars(terminal-${columns} ${columns} "${bars}")
    check_colours(terminal-${columns} "${out}")
    string(REPLACE ";" "\n" shown "${bars}")
    if(NOT shown MATCHES "~")
      message(FATAL_ERROR "terminal-${columns}: the first read's differences are not shown:\n${shown}")
    endif()
    if(shown MATCHES "!")
      message(FATAL_ERROR "terminal-${columns}: a failure shown in an upload without one:\n${shown}")
    endif()
    list(GET bars -1 last)
    expect_match(terminal-${columns}-end "${last}" "^\\[#+\\] 100% ")
    # One unit throughout; the richest layout where there is room.
    if(columns GREATER_EQUAL 80)
      expect_match(terminal-${columns}-wide "${last}" "% [0-9.]+/[0-9.]+ KiB written, [0-9.]+ verified, [0-9.]+ KiB/s, [0-9]+:[0-9][0-9] left$")
    endif()
    if(columns LESS 60 AND last MATCHES "KiB/s")
      message(FATAL_ERROR "terminal-${columns}: no narrow layout: ${last}")
    endif()
  endforeach()

  # Bytes that fail to read back after the write are failures.
  run_on_terminal(100 upload "${fw}" "--simulate=0300:TV000123,fw=1.03,stuck=tusb@0x40,latency=1" --tusb --yes)
  if(NOT rc STREQUAL "1")
    message(FATAL_ERROR "stuck: exit code ${rc}\n${out}")
  endif()
  bar_lines(bars "${out}")
  list(GET bars -1 last)
  expect_match(stuck-marked "${last}" "^\\[[#]*![#]*\\] ")
  check_colours(stuck "${out}")
  expect_match(stuck-red "${out}" "${escape}\\[31m!")
endif()

# Off a terminal: no bar, no escapes, and a plain progress line every few
# seconds, so that a log shows the upload is alive.
run_expecting(log 0 upload "${fw}" "--simulate=0300:TV000123,fw=1.03,latency=2")
if(out MATCHES "${escape}" OR out MATCHES "\r")
  message(FATAL_ERROR "log: terminal controls off a terminal:\n${out}")
endif()
string(REGEX MATCHALL "\\[progress\\] [^\n]*\n" lines "${out}")
if(NOT lines)
  message(FATAL_ERROR "log: no progress line in a run of several seconds:\n${out}")
endif()
foreach(line IN LISTS lines)
  expect_match(log-line "${line}" "^\\[progress\\] +[0-9]+% [0-9.]+/[0-9.]+ KiB written, [0-9.]+ verified, [0-9.-]+ KiB/s, [0-9:-]+ left\n$")
endforeach()
