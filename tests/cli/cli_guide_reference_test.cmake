# The user guide's command reference says what `tarvfw help COMMAND` says:
# for every command of the tool its operand, and its options as the help
# spells them (short name, long names, value), none missing on either side;
# the overview at the head of the command-line chapter lists every command
# with its usage line. Runs tarvfw as a user would (through Wine for the
# Windows build).
#   cmake -DTARVFW=... -DEMULATOR=... -DGUIDE=docs/user-guide.md
#         -DCOMMANDS=check,info,... -P cli_guide_reference_test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/run_tarvfw.cmake)
string(REPLACE "," ";" COMMANDS "${COMMANDS}")

file(READ "${GUIDE}" guide)
# Texts as lists of lines; a ';' would split a line.
string(REPLACE ";" "," guide "${guide}")

# section(VARIABLE HEADING): the lines of the guide's section under HEADING
# ("### Command reference"), up to the next heading of its level or above.
function(section variable heading)
  string(FIND "${guide}" "\n${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the user guide has no section '${heading}'")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${guide}" ${start} -1 text)
  string(REGEX MATCH "^#+" level "${heading}")
  string(LENGTH "${level}" depth)
  # The next heading of depth 1 to DEPTH ("#  KIND" in a sample output is none).
  math(EXPR more "${depth} - 1")
  string(REPEAT "#?" ${more} optional)
  string(REGEX REPLACE "\n#${optional} [^ \n][^\n]*\n.*" "\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# Every command's help applies to all: documented once.
if(NOT guide MATCHES "Every command takes `-h` or `--help`")
  message(FATAL_ERROR "the user guide does not say that every command takes -h and --help")
endif()

# The reference: "#### `tarvfw NAME OPERAND`", then rows "| `-d`, `--device SERIAL` | ... |".
section(referenceLines "### Command reference")
set(current "")
foreach(line ${referenceLines})
  if(line MATCHES "^#### `tarvfw ([a-z-]+)( [^`]+)?`$")
    set(current "${CMAKE_MATCH_1}")
    if(DEFINED usage_${current})
      message(FATAL_ERROR "the command reference has '${current}' twice")
    endif()
    list(APPEND referenced "${current}")
    set(usage_${current} "tarvfw ${current}${CMAKE_MATCH_2}")
    set(options_${current} "")
  elseif(line MATCHES "^\\| (`-[^|]*) \\|" AND NOT current STREQUAL "")
    string(REPLACE "`" "" option "${CMAKE_MATCH_1}")
    list(APPEND options_${current} "${option}")
  elseif(line MATCHES "^\\| `")
    message(FATAL_ERROR "the command reference has an option row outside a command: ${line}")
  endif()
endforeach()

# The overview: "tarvfw NAME OPERAND [OPTIONS]   summary" lines in the
# first code block of the command-line chapter.
section(chapterLines "## The command-line tool")
set(inBlock FALSE)
set(overview "")
foreach(line ${chapterLines})
  if(line STREQUAL "```")
    if(inBlock)
      break()
    endif()
    set(inBlock TRUE)
  elseif(inBlock AND line MATCHES "^(tarvfw [^[]*\\[OPTIONS\\])  ")
    list(APPEND overview "${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(command ${COMMANDS})
  run_expecting(${command}-help 0 help ${command})
  string(REPLACE ";" "," out "${out}")
  string(REPLACE "\n" ";" helpLines "${out}")
  set(usage "")
  set(helpOptions "")
  foreach(line ${helpLines})
    if(line MATCHES "^Usage: (tarvfw [^[]*) \\[OPTIONS\\]$")
      set(usage "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  (-[^ ]*( [^ ]+)*)(  |$)")
      # The option column ends where two spaces start its text, or with the line.
      string(REGEX REPLACE "  .*" "" option "${CMAKE_MATCH_1}")
      if(NOT option STREQUAL "-h, --help")
        list(APPEND helpOptions "${option}")
      endif()
    endif()
  endforeach()
  if(usage STREQUAL "" OR NOT helpOptions)
    message(FATAL_ERROR "${command}: help without a usage line or options:\n${out}")
  endif()

  require_each_in(referenced "<item>: not in the user guide's command reference" ${command})
  if(NOT usage_${command} STREQUAL usage)
    message(FATAL_ERROR "${command}: the command reference has '${usage_${command}}', the help '${usage}'")
  endif()
  require_each_in(overview "${command}: the overview of the command-line tool has no line '<item>'"
                  "${usage} [OPTIONS]")
  require_each_in(options_${command} "${command}: the help has the option '<item>', the command reference does not"
                  ${helpOptions})
  require_each_in(helpOptions "${command}: the command reference has the option '<item>', the help does not"
                  ${options_${command}})
  list(LENGTH helpOptions helpCount)
  list(LENGTH options_${command} guideCount)
  if(NOT helpCount EQUAL guideCount)
    message(FATAL_ERROR "${command}: ${helpCount} options in the help, ${guideCount} in the command reference")
  endif()
endforeach()

require_each_in(COMMANDS "the command reference has '<item>', which tarvfw does not have" ${referenced})
list(LENGTH overview overviewCount)
list(LENGTH COMMANDS commandCount)
if(NOT overviewCount EQUAL commandCount)
  message(FATAL_ERROR "the overview lists ${overviewCount} commands, tarvfw has ${commandCount}:\n${overview}")
endif()
