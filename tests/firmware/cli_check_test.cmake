# Runs `tarvfw build-image` and `tarvfw check` as a user would (through Wine
# for the Windows build) and checks exit codes, output and files.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_check_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

# run_json(NAME RC EXPECTATIONS args...): stdout must be one line holding one
# JSON object, stderr empty; each expectation "a.b=value" compares a member
# ("null" means a JSON null; booleans read ON and OFF). The object is left in
# the caller's variable json.
function(run_json name expectedRc expectations)
  run_tarvfw(${ARGN})
  expect_exit_code("${name}" "${expectedRc}")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "${name}: stderr not empty:\n${err}")
  endif()
  if(NOT out MATCHES "^{[^\n]*}\n$")
    message(FATAL_ERROR "${name}: stdout is not one JSON object on one line:\n${out}")
  endif()
  foreach(expectation IN LISTS expectations)
    string(FIND "${expectation}" "=" equals)
    string(SUBSTRING "${expectation}" 0 ${equals} key)
    math(EXPR valueStart "${equals} + 1")
    string(SUBSTRING "${expectation}" ${valueStart} -1 expected)
    string(REPLACE "." ";" path "${key}")
    string(JSON type ERROR_VARIABLE error TYPE "${out}" ${path})
    if(error)
      message(FATAL_ERROR "${name}: ${key}: ${error}\n${out}")
    endif()
    if(expected STREQUAL "null")
      set(actual "null")
      if(NOT type STREQUAL "NULL")
        set(actual "a ${type}")
      endif()
    else()
      string(JSON actual GET "${out}" ${path})
    endif()
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${name}: ${key} is '${actual}', expected '${expected}'\n${out}")
    endif()
  endforeach()
  set(json "${out}" PARENT_SCOPE)
endfunction()

function(expect_same a b)
  file(SHA256 "${a}" ha)
  file(SHA256 "${b}" hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

function(expect_missing path)
  if(EXISTS "${path}")
    message(FATAL_ERROR "${path} was written")
  endif()
endfunction()

set(defaultLines "Version: 1.04
Build date: 12/13/26
Build time: 12:00:00
TUSB3200 section: 8192 bytes
STM32 section: 32768 bytes at 0x1000
STM32 checksum: 0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]
")

# Reports what the file carries.
run(build 0 "" "" build-image "${w}/default.fw")
run(check 0 "${defaultLines}" "" check "${w}/default.fw")
run(build-custom 0 "" "" build-image "${w}/custom.bin" --version 1.2A --date "Jan 2 27" --time 03:04:05
    --tusb-length 8100 --stm32-address 0x2400 --stm32-length 0)
run(check-custom 0 "Version: 1.2A
Build date: Jan 2 27
Build time: 03:04:05
TUSB3200 section: 8100 bytes
STM32 section: 0 bytes at 0x2400
STM32 checksum: 0x00000000
" "" check "${w}/custom.bin")

# Load failures: the loader's text on stderr, exit code 1.
file(WRITE "${w}/tiny.bin" "abc")
string(REPEAT "x" 1000 junk)
file(WRITE "${w}/junk.bin" "${junk}")
run(missing 1 "" "Failed to load firmware file: [^\n]*missing\\.bin: No such file or directory\n" check "${w}/missing.bin")
run(directory 1 "" "Failed to load firmware file: [^\n]*: is a directory\n" check "${w}")
run(tiny 1 "" "Failed to load firmware file: Not a firmware file\n" check "${w}/tiny.bin")
run(junk 1 "" "Failed to load firmware file: Not a valid firmware file\n" check "${w}/junk.bin")

# Patching into a copy gives the file the builder makes with those values;
# the input stays as it was.
file(COPY_FILE "${w}/default.fw" "${w}/default-copy.bin")
run(patch 0 "${defaultLines}" "" check "${w}/default.fw" --set-serial TV999999 --set-wheel 40 -o "${w}/patched.bin")
run(build-expected 0 "" "" build-image "${w}/expected.bin" --set-serial TV999999 --set-wheel 40)
expect_same("${w}/patched.bin" "${w}/expected.bin")
expect_same("${w}/default.fw" "${w}/default-copy.bin")
run(check-patched 0 "${defaultLines}" "" check "${w}/patched.bin")
run(copy-unpatched 0 "${defaultLines}" "" check "${w}/default.fw" --output=${w}/copy.bin)
expect_same("${w}/copy.bin" "${w}/default.fw")

# Refusals print the dialog's text and write nothing.
run(wheel-256 1 "${defaultLines}" "Wheel touch sensitivity must be in range 0 to 255\n"
    check "${w}/default.fw" --set-serial TV999999 --set-wheel 256 -o "${w}/refused1.bin")
expect_missing("${w}/refused1.bin")
run(serial-comma 1 "${defaultLines}" "Failed to set serial number\n"
    check "${w}/default.fw" --set-serial "TV,1234" -o "${w}/refused2.bin")
expect_missing("${w}/refused2.bin")
run(serial-short 1 "${defaultLines}" "Failed to set serial number\n"
    check "${w}/default.fw" --set-serial TV1 -o "${w}/refused3.bin")
expect_missing("${w}/refused3.bin")

# Firmware before 1.2 has no wheel setting: skipped, the file unchanged.
run(build-old 0 "" "" build-image "${w}/old.bin" --version 1.1)
run(old-wheel 0 "Version: 1.01\n.*" "tarvfw check: --set-wheel ignored: firmware before 1.2 has no wheel sensitivity\n" check "${w}/old.bin" --set-wheel 999 -o "${w}/old-out.bin")
expect_same("${w}/old.bin" "${w}/old-out.bin")

# A section too short for the configuration block is refused, not overrun.
run(build-short 0 "" "" build-image "${w}/short.bin" --tusb-length 7990)
run(short-wheel 1 ".*" "[^\n]*too short for the configuration block\n" check "${w}/short.bin" --set-wheel 5 -o "${w}/short-out.bin")
expect_missing("${w}/short-out.bin")

# Bad usage: exit code 2, the input untouched.
run(same-file 2 "" "tarvfw check: refusing to write [^\n]*: it is the file [^\n]* that this run reads\n" check "${w}/default.fw" --set-serial TV999999 -o "${w}/default.fw")
expect_same("${w}/default.fw" "${w}/default-copy.bin")
# The same file under a second name is the input too.
file(CREATE_LINK "${w}/default.fw" "${w}/second-name.bin")
run(second-name 2 "" "tarvfw check: refusing to write [^\n]*second-name.bin: it is the file [^\n]* that this run reads\n"
    check "${w}/default.fw" --set-serial TV999999 -o "${w}/second-name.bin")
expect_same("${w}/default.fw" "${w}/default-copy.bin")

# OUT is written through a temporary of its own: a file beside OUT with the
# name a temporary might have (the input OUT.part, a link to another file) is
# neither opened nor removed, and names too long to take a suffix work.
file(COPY_FILE "${w}/default.fw" "${w}/beside.bin.part")
run(input-beside 0 ".*" "" check "${w}/beside.bin.part" -o "${w}/beside.bin")
expect_same("${w}/beside.bin.part" "${w}/default.fw")
expect_same("${w}/beside.bin" "${w}/default.fw")
string(REPEAT "n" 251 longName)
run(long-name 0 ".*" "" check "${w}/default.fw" -o "${w}/${longName}")
expect_same("${w}/${longName}" "${w}/default.fw")
if(NOT EMULATOR)
  file(WRITE "${w}/victim.txt" "someone else's")
  file(CREATE_LINK "${w}/victim.txt" "${w}/linked.bin.part" SYMBOLIC)
  run(link-beside 0 ".*" "" check "${w}/default.fw" -o "${w}/linked.bin")
  file(READ "${w}/victim.txt" victim)
  if(NOT victim STREQUAL "someone else's")
    message(FATAL_ERROR "link-beside: the file behind OUT.part was written")
  endif()
  expect_same("${w}/linked.bin" "${w}/default.fw")
endif()
file(GLOB leftovers "${w}/.tarvfw-*")
if(leftovers)
  message(FATAL_ERROR "temporaries left behind: ${leftovers}")
endif()
run(no-file 2 "" "tarvfw check: expected one FILE\n.*" check)
run(unknown-option 2 "" "tarvfw check: unknown option '--frob'\n.*" check "${w}/default.fw" --frob)
run(bad-build-value 2 "" "tarvfw build-image: bad value for --stm32-length\n" build-image "${w}/x.bin" --stm32-length 70000)
run(bad-build-parameter 2 "" "tarvfw build-image: STM32 address must be a multiple of 1024\n"
    build-image "${w}/x.bin" --stm32-address 0x1001)
expect_missing("${w}/x.bin")

# --json: one object with the same facts and texts.
run_json(json-check 0 "ok=ON;exitCode=0;file=${w}/default.fw;firmware.version=1.04;firmware.versionMajor=1;\
firmware.versionMinor=4;firmware.buildDate=12/13/26;firmware.buildTime=12:00:00;firmware.tusbLength=8192;\
firmware.stm32Address=4096;firmware.stm32Length=32768;output=null;warnings=[]" check "${w}/default.fw" --json)
# The checksum is the one the text form shows.
string(JSON checksum GET "${json}" firmware stm32Checksum)
math(EXPR checksumHex "${checksum}" OUTPUT_FORMAT HEXADECIMAL)
execute_process(COMMAND ${EMULATOR} "${TARVFW}" check "${w}/default.fw" OUTPUT_VARIABLE text)
string(REGEX MATCH "STM32 checksum: 0x([0-9A-F]+)" ignored "${text}")
math(EXPR textChecksumHex "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT checksumHex STREQUAL textChecksumHex)
  message(FATAL_ERROR "json-check: checksum ${checksumHex}, the text says ${textChecksumHex}")
endif()
run_json(json-custom 0 "firmware.version=1.2A;firmware.buildDate=Jan 2 27;firmware.tusbLength=8100;\
firmware.stm32Address=9216;firmware.stm32Length=0;firmware.stm32Checksum=0" check --json "${w}/custom.bin")
run_json(json-load-failure 1 "ok=OFF;exitCode=1;message=Failed to load firmware file: Not a valid firmware file;\
file=${w}/junk.bin;firmware=null;output=null" check "${w}/junk.bin" --json)
run_json(json-patch 0 "ok=ON;output=${w}/json-patched.bin;warnings=[]"
         check "${w}/default.fw" --json --set-serial TV999999 --set-wheel 40 -o "${w}/json-patched.bin")
expect_same("${w}/json-patched.bin" "${w}/expected.bin")
run_json(json-refused 1 "ok=OFF;exitCode=1;message=Wheel touch sensitivity must be in range 0 to 255;\
firmware.version=1.04;output=null" check "${w}/default.fw" --json --set-wheel 256 -o "${w}/refused4.bin")
expect_missing("${w}/refused4.bin")
run_json(json-old-wheel 0 "ok=ON;warnings.0=--set-wheel ignored: firmware before 1.2 has no wheel sensitivity"
         check "${w}/old.bin" --json --set-wheel 999)
run_json(json-unknown-option 2 "ok=OFF;exitCode=2;message=tarvfw check: unknown option '--frob';file=null"
         check "${w}/default.fw" --json --frob)
run_json(json-no-file 2 "ok=OFF;exitCode=2;message=tarvfw check: expected one FILE" check --json)
# With both, JSON is what was asked for.
run_json(json-and-quiet 0 "ok=ON;firmware.version=1.04" check "${w}/default.fw" --json --quiet)

# --quiet: nothing on stdout, errors still on stderr, no warnings.
run(quiet 0 "" "" check "${w}/default.fw" --quiet)
run(quiet-load-failure 1 "" "Failed to load firmware file: Not a firmware file\n" check "${w}/tiny.bin" -q)
run(quiet-refused 1 "" "Failed to set serial number\n" check "${w}/default.fw" -q --set-serial TV1 -o "${w}/refused5.bin")
expect_missing("${w}/refused5.bin")
run(quiet-old-wheel 0 "" "" check "${w}/old.bin" -q --set-wheel 999 -o "${w}/old-quiet.bin")
expect_same("${w}/old.bin" "${w}/old-quiet.bin")

# -o replaces an existing OUT whole; an OUT that cannot be written fails
# with exit code 1 and leaves nothing behind.
run(build-other-serial 0 "" "" build-image "${w}/expected-2.bin" --set-serial TV222222 --set-wheel 7)
run(patch-again 0 "${defaultLines}" "" check "${w}/default.fw" --set-serial TV222222 --set-wheel 7 -o "${w}/patched.bin")
expect_same("${w}/patched.bin" "${w}/expected-2.bin")
run(unwritable 1 "${defaultLines}" "tarvfw check: cannot write [^\n]*\n" check "${w}/default.fw" -o "${w}/no-such-folder/out.bin")
expect_missing("${w}/no-such-folder")
