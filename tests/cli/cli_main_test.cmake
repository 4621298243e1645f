# Runs tarvfw's top level as a user would (through Wine for the Windows
# build): help, version, dispatch to every command, and the usage errors.
#   cmake -DTARVFW=... -DEMULATOR=... -DVERSION=1.2.3 -DCOMMANDS=check,info,... -DSOURCE_DIR=... -P cli_main_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_tarvfw.cmake)

string(REPLACE "," ";" COMMANDS "${COMMANDS}")

# The help lists every command once, sorted by name, each summary starting in
# the same column.
list(SORT COMMANDS)
set(longest 0)
foreach(command ${COMMANDS})
  string(LENGTH "${command}" length)
  if(length GREATER longest)
    set(longest ${length})
  endif()
endforeach()
set(commandLines "")
foreach(command ${COMMANDS})
  string(LENGTH "${command}" length)
  math(EXPR padding "${longest} - ${length} + 2")
  string(REPEAT " " ${padding} spaces)
  string(APPEND commandLines "  ${command}${spaces}[^ \n][^\n]*\n")
endforeach()
set(help "Usage: tarvfw COMMAND \\[OPTIONS\\]\n.*\nCommands:\n${commandLines}\nRun 'tarvfw COMMAND --help'[^\n]*\nExit codes: [^\n]*\n( [^\n]*\n)*")
set(more "Run 'tarvfw --help' for the list of commands.\n")

run(help 0 "${help}" "" --help)
run(help-short 0 "${help}" "" -h)
run(help-word 0 "${help}" "" help)
run(no-command 2 "" "${help}")
# The version names the commit when the source is a checkout of its own.
# The version names the commit the source tree is at when it is a checkout
# (the build reads it afresh every time). Whether files were changed since
# may differ between the build and this test.
include(${SOURCE_DIR}/cmake/SourceCommit.cmake)
tarv_source_commit(commit ${SOURCE_DIR})
string(REPLACE " with local changes" "" commit "${commit}")
set(versionLine "tarvfw ${VERSION}")
if(commit)
  string(APPEND versionLine " \\(commit ${commit}( with local changes)?\\)")
endif()
run(version 0 "${versionLine}\n" "" --version)
run(unknown-command 2 "" "tarvfw: unknown command 'frobnicate'\n${more}" frobnicate)
run(command-names-are-case-sensitive 2 "" "tarvfw: unknown command 'CHECK'; did you mean 'check'\\?\n${more}" CHECK)
run(unknown-option 2 "" "tarvfw: unknown option '--frob'\n${more}" --frob)
run(version-is-no-command-option 2 "" "tarvfw: unknown option '--verbose'\n${more}" --verbose --version)

# Each command is reached and answers its own --help, -h and "tarvfw help
# COMMAND" with the same text; an option's help line starts in the same
# column as the others or on a line of its own.
foreach(command ${COMMANDS})
  run_expecting(${command}-help 0 ${command} --help)
  expect_match(${command}-help "${out}" "^Usage: tarvfw ${command} .*\nOptions:\n.*  -h, --help +show this help\n")
  set(help "${out}")
  foreach(words "${command} -h" "help ${command}")
    separate_arguments(words)
    run_expecting(${command}-help-again 0 ${words})
    if(NOT out STREQUAL help)
      message(FATAL_ERROR "${words}: not the help of ${command} --help:\n${out}")
    endif()
  endforeach()
endforeach()
run(help-unknown-command 2 "" "tarvfw: unknown command 'frob'\n${more}" help frob)
run(help-two-commands 2 "" "tarvfw help: unexpected argument 'info'\n" help upload info)
run(command-typo 2 "" "tarvfw: unknown command 'lsit'; did you mean 'list'\\?\n${more}" lsit)
