# Writes tarvfw's manual page and its bash completion from the program's own
# help, so that neither can say something --help doesn't:
#   cmake -DTARVFW=path/to/tarvfw -DVERSION=1.0.0 -DGUIDE=docs/user-guide.md
#         -DMAN_PAGE=out/tarvfw.1 -DCOMPLETION=out/tarvfw.bash -P generate_docs.cmake
# The manual page has the top-level help, every command's help, the exit
# codes and the scenario options (the table of the user guide, which the
# simulator's parser accepts word for word). Either output may be left out.

function(help_of variable)
  execute_process(COMMAND ${TARVFW} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "tarvfw ${ARGN} --help failed (${result})")
  endif()
  string(REPLACE "\r" "" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Text shown as it is in a manual page: backslashes and hyphens escaped, a
# line that would start a request made plain.
function(roff_verbatim variable text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

help_of(topHelp)
# The commands: "  NAME  summary" lines after "Commands:".
string(REGEX MATCH "Commands:\n(  [^\n]*\n)+" commandBlock "${topHelp}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" commandWords "${commandBlock}")
set(commands "")
foreach(word ${commandWords})
  string(STRIP "${word}" word)
  list(APPEND commands ${word})
endforeach()
if(NOT commands)
  message(FATAL_ERROR "tarvfw --help lists no commands:\n${topHelp}")
endif()

if(MAN_PAGE)
  roff_verbatim(top "${topHelp}")
  string(REGEX MATCH "Exit codes:[^\n]*\n( [^\n]*\n)*" exitCodes "${topHelp}")
  roff_verbatim(exitCodes "${exitCodes}")
  set(page ".TH TARVFW 1 \"\" \"tarvfw ${VERSION}\" \"User Commands\"\n")
  string(APPEND page ".SH NAME\ntarvfw \\- firmware maintenance for the TARV USB audio controller\n")
  string(APPEND page ".SH SYNOPSIS\n.B tarvfw\n.I COMMAND\n.RI [ OPTIONS ]\n.br\n.B tarvfw\n.BR \\-\\-help \" | \" \\-\\-version\n")
  string(APPEND page ".SH DESCRIPTION\n.nf\n${top}.fi\n")
  string(APPEND page ".SH COMMANDS\n")
  foreach(command ${commands})
    help_of(commandHelp ${command})
    roff_verbatim(commandHelp "${commandHelp}")
    string(APPEND page ".SS ${command}\n.nf\n${commandHelp}.fi\n")
  endforeach()
  if(GUIDE AND EXISTS ${GUIDE})
    # The user guide's scenario table: "| `key=...` | effect |" rows.
    file(READ ${GUIDE} guide)
    string(REGEX MATCH "A scenario lists controllers[^\n]*\n[^\n]*\n\n\\| option \\| effect \\|\n\\|[-|]+\\|\n(\\|[^\n]*\n)+" scenario "${guide}")
    if(NOT scenario)
      message(FATAL_ERROR "the user guide has no scenario table")
    endif()
    string(REGEX REPLACE "\n\n.*" "" intro "${scenario}")
    # A row's ';' would split the list of rows: carried as a placeholder.
    string(REPLACE ";" "<semicolon>" table "${scenario}")
    string(REGEX MATCHALL "\n\\| `[^\n]*" rows "${table}")
    string(REPLACE "`" "" intro "${intro}")
    roff_verbatim(intro "${intro}")
    string(APPEND page ".SH SCENARIOS\n"
           "Each command that talks to a controller takes \\fB\\-\\-simulate=\\fISCENARIO\\fR and talks to "
           "virtual controllers instead.\n${intro}\n")
    foreach(row ${rows})
      string(REGEX MATCH "^\n\\| (.*) \\| (.*) \\|$" unused "${row}")
      set(key "${CMAKE_MATCH_1}")
      set(effect "${CMAKE_MATCH_2}")
      string(REPLACE "`" "" key "${key}")
      string(REPLACE "`" "" effect "${effect}")
      string(REPLACE "<semicolon>" ";" effect "${effect}")
      string(REPLACE "<semicolon>" ";" key "${key}")
      roff_verbatim(key "${key}")
      roff_verbatim(effect "${effect}")
      string(APPEND page ".TP\n.B ${key}\n${effect}\n")
    endforeach()
  endif()
  string(APPEND page ".SH EXIT STATUS\n.nf\n${exitCodes}.fi\n")
  string(APPEND page ".SH FILES\n.TP\n.I /usr/lib/udev/rules.d/70\\-tarv.rules\n"
         "lets the user at the seat open the controller's HID interface without root\n")
  string(APPEND page ".SH SEE ALSO\nThe user guide, \\fI/usr/share/doc/tarvfw/user\\-guide.md\\fR.\n")
  file(WRITE ${MAN_PAGE} "${page}")
endif()

if(COMPLETION)
  set(cases "")
  foreach(command ${commands})
    help_of(commandHelp ${command})
    # Options start an indented line: "  --json", "  -o, --output OUT", "  --tusb, --stm32".
    string(REGEX MATCHALL "\n  -[^\n]*" optionLines "${commandHelp}")
    set(options "--help")
    foreach(line ${optionLines})
      string(REGEX MATCH "^\n  (-[-a-zA-Z0-9]+=?(, -[-a-zA-Z0-9]+=?)*)" unused "${line}")
      string(REPLACE ", " ";" words "${CMAKE_MATCH_1}")
      foreach(word ${words})
        # --simulate=SCENARIO is completed as --simulate=
        string(REGEX REPLACE "=.*" "=" word "${word}")
        list(APPEND options ${word})
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES options)
    string(REPLACE ";" " " options "${options}")
    string(APPEND cases "        ${command}) options='${options}' ;;\n")
  endforeach()
  string(REPLACE ";" " " commandList "${commands}")
  file(WRITE ${COMPLETION} "# bash completion for tarvfw, generated from its help.
_tarvfw()
{
    local current=\${COMP_WORDS[COMP_CWORD]}
    if [ \"\$COMP_CWORD\" -eq 1 ]; then
        COMPREPLY=(\$(compgen -W '${commandList} --help --version' -- \"\$current\"))
        return
    fi
    local options=
    case \${COMP_WORDS[1]} in
${cases}    esac
    if [[ \$current == -* ]]; then
        COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$current\"))
        [[ \${COMPREPLY[0]-} == *= ]] && compopt -o nospace
    else
        COMPREPLY=(\$(compgen -f -- \"\$current\"))
    fi
}
complete -o filenames -F _tarvfw tarvfw
")
endif()
