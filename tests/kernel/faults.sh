# Kernel leg, boot 3: a controller that misbehaves (the scenario's faults) or
# is unplugged mid-upload, through the real USB stack. A fault gives the
# same exit code, the same output and the same memories as against the
# simulator.
. /lib/tarv-guest.sh
. /checks/checks.sh
make_images

# same_as_simulator NAME OPTIONS TARVFW-ARGS...: the command against
# tarv-gadget with the controller OPTIONS, then against the simulator.
same_as_simulator() {
  local name=$1 options=$2 controller
  shift 2
  controller="0300:TV000501,fw=1.03,$options"
  initial_memory "/tmp/$name.g.bin" "0300:TV000501,fw=1.03"
  cp "/tmp/$name.g.bin" "/tmp/$name.s.bin"
  start_controller 0 "$controller,memory=/tmp/$name.g.bin" || { failed "$name" "no controller"; return; }
  run "$name.gadget" tarvfw "$@"
  # Progress lines come with time (a slow link prints more of them): not compared.
  local gadget_rc=$rc gadget_out
  gadget_out=$(printf '%s\n' "$out" | grep -v '^\[progress\]')
  stop_controller 0
  run "$name.sim" tarvfw "$@" --simulate="$controller,memory=/tmp/$name.s.bin"
  out=$(printf '%s\n' "$out" | grep -v '^\[progress\]')
  if [ "$gadget_rc" -eq "$rc" ] && [ "$gadget_out" = "$out" ]; then
    pass "$name-same-result"
  else
    failed "$name-same-result" "exit code $gadget_rc through USB, $rc simulated; through USB:
$gadget_out
simulated:
$out"
  fi
  [ "$gadget_rc" -ne 0 ] && pass "$name-fails" || failed "$name-fails" "exit code 0"
  expect_same "$name-memories" "/tmp/$name.g.bin" "/tmp/$name.s.bin"
}

same_as_simulator stuck "stuck=stm32@0x100" upload /tmp/new.bin --stm32 -y
same_as_simulator drop "drop=40" upload /tmp/new.bin -y
same_as_simulator silent "silent" info

# Unplugged in the middle of an upload: a clear failure, nothing reported
# done; the same command afterwards finishes the controller.
controller="0300:TV000502,fw=1.03"
initial_memory /tmp/u.bin "$controller"
cp /tmp/u.bin /tmp/u.before.bin
initial_memory /tmp/u.s.bin "$controller"
tarvfw upload /tmp/new.bin -y --simulate="$controller,memory=/tmp/u.s.bin" > /dev/null 2>&1
start_controller 0 "$controller,memory=/tmp/u.bin" || exit 1
tarvfw upload /tmp/new.bin -y --transcript /tmp/unplugged.txt > /tmp/out.unplugged 2>&1 &
upload_pid=$!
# Unplugged once the controller took 20 writes (0x66) of the TUSB3200 stage:
# its memories hold part of the new firmware, its version block the old one.
wait_until "[ \$(grep -c '> 00 66' /tmp/unplugged.txt) -ge 20 ]" 600
unplug 0
wait_until "! kill -0 $upload_pid" 300
wait "$upload_pid"
rc=$?
out=$(cat /tmp/out.unplugged)
[ "$rc" -ne 0 ] && pass unplugged-fails || failed unplugged-fails "exit code 0: $out"
expect_text unplugged-says-error "[error]"
expect_no_text unplugged-not-done "completed successfully"
stop_controller 0
expect_different unplugged-unfinished /tmp/u.bin /tmp/u.s.bin
expect_different unplugged-partly-written /tmp/u.bin /tmp/u.before.bin
# The virtual UDC takes no new connection after an unplug during traffic.
reset_udcs
start_controller 0 "$controller,memory=/tmp/u.bin" || exit 1
run unplugged-again tarvfw upload /tmp/new.bin -y
expect_rc unplugged-again 0
stop_controller 0
expect_same unplugged-finished /tmp/u.bin /tmp/u.s.bin
finish
