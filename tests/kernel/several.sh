# Kernel leg, boot 4: two controllers that are USB devices of the kernel at
# once, handled in one run each: backup --all writes one backup per
# controller (each the simulator's backup of the same memories), upload
# --all updates both at the same time (each controller's memories those of
# the simulator after the same upload from the same start).
. /lib/tarv-guest.sh
. /checks/checks.sh
make_images
first="0300:TV000501,fw=1.03,wheel=40"
second="0300:TV000502,fw=1.02,wheel=9"
initial_memory /tmp/before0.bin "$first"
initial_memory /tmp/before1.bin "$second"
cp /tmp/before0.bin /tmp/g0.bin
cp /tmp/before1.bin /tmp/g1.bin
start_controller 0 "$first,memory=/tmp/g0.bin" || exit 1
start_controller 1 "$second,memory=/tmp/g1.bin" || exit 1

# One backup per controller, named by its serial number.
mkdir -p /tmp/backups /tmp/sim-backups
run backup-all tarvfw backup /tmp/backups --all
expect_rc backup-all 0
expect_text backup-all-summary "2 controllers: 2 saved"
for unit in 0 1; do
  [ "$unit" = 0 ] && controller=$first || controller=$second
  serial=${controller#*:}; serial=${serial%%,*}
  cp "/tmp/before$unit.bin" "/tmp/c$unit.bin"
  tarvfw backup "/tmp/sim-backups/$serial.bin" --simulate="$controller,memory=/tmp/c$unit.bin" > /dev/null 2>&1
  expect_same "backup-all-$serial" "/tmp/backups/$serial.bin" "/tmp/sim-backups/$serial.bin"
done
expect_different backup-all-distinct /tmp/backups/TV000501.bin /tmp/backups/TV000502.bin
# The backups leave upload mode on: reconnect both.
for unit in 0 1; do unplug "$unit"; done
plug 0 TV000501 || exit 1
plug 1 TV000502 || exit 1

# Both updated in one run, at the same time.
run upload-all tarvfw upload /tmp/new.bin --all -y
expect_rc upload-all 0
expect_text upload-all-summary "2 controllers: 2 updated"
expect_text upload-all-first "TV000501  updated   1.03 -> 1.05"
expect_text upload-all-second "TV000502  updated   1.02 -> 1.05"
stop_controller 0
stop_controller 1
for unit in 0 1; do
  [ "$unit" = 0 ] && controller=$first || controller=$second
  cp "/tmp/before$unit.bin" "/tmp/s$unit.bin"
  tarvfw upload /tmp/new.bin -y --simulate="$controller,memory=/tmp/s$unit.bin" > /dev/null 2>&1
  expect_different "upload-all-changed-$unit" "/tmp/g$unit.bin" "/tmp/before$unit.bin"
  expect_same "upload-all-memories-$unit" "/tmp/g$unit.bin" "/tmp/s$unit.bin"
done
finish
