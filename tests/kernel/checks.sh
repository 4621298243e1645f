# Helpers for the kernel leg's checks, run in the guest of scripts/guest
# (after /lib/tarv-guest.sh). Each check prints "ok - NAME" or
# "not ok - NAME: why"; finish ends the boot with exit 1 when any failed.
failures=0

pass() { echo "ok - $1"; }
failed() { echo "not ok - $1: $2"; failures=$((failures + 1)); }
finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# run NAME COMMAND...: runs it, keeps its exit code in $rc and its output
# (stdout and stderr) in /tmp/out.NAME and $out.
run() {
  local name=$1; shift
  "$@" > "/tmp/out.$name" 2>&1
  rc=$?
  out=$(cat "/tmp/out.$name")
}

# expect_rc NAME CODE: the last run ended with CODE.
expect_rc() {
  if [ "$rc" -eq "$2" ]; then pass "$1"; else failed "$1" "exit code $rc, expected $2; output:
$out"; fi
}

# expect_text NAME TEXT: the last run's output holds TEXT (a fixed string).
expect_text() {
  if printf '%s' "$out" | grep -qF -- "$2"; then pass "$1"; else failed "$1" "no '$2' in:
$out"; fi
}

# expect_no_text NAME TEXT
expect_no_text() {
  if printf '%s' "$out" | grep -qF -- "$2"; then failed "$1" "'$2' in:
$out"; else pass "$1"; fi
}

# expect_same NAME FILE1 FILE2: byte for byte (controller memories, backups).
expect_same() {
  if cmp -s "$2" "$3"; then pass "$1"; else failed "$1" "$2 and $3 differ ($(cmp "$2" "$3" 2>&1 | head -n 1))"; fi
}

expect_different() {
  if cmp -s "$2" "$3"; then failed "$1" "$2 and $3 are the same"; else pass "$1"; fi
}

# initial_memory FILE CONTROLLER: the memories the virtual controller CONTROLLER
# starts with (the simulator writes them to FILE, as tarv-gadget would).
initial_memory() {
  rm -f "$1"
  tarvfw list --simulate="$2,memory=$1" > /dev/null
}

# An image newer than the controllers' 1.03, with a short STM32 section so
# that an upload under software emulation takes seconds, not a minute.
make_images() {
  tarvfw build-image /tmp/new.bin --version 1.05 --seed 7 --stm32-length 0x2000 -q
}
