# Kernel leg, boot 2: uploads through the real USB stack, each proved by the
# controller's memories: they must end equal to those of the simulator after
# the same command from the same start. Full verified upload of both chips,
# one chip, backup, verify, restore from the backup.
. /lib/tarv-guest.sh
. /checks/checks.sh
make_images
controller="0300:TV000401,fw=1.03,wheel=40"
initial_memory /tmp/before.bin "$controller"

# Both chips, verified.
cp /tmp/before.bin /tmp/g.bin
start_controller 0 "$controller,memory=/tmp/g.bin" || exit 1
run upload tarvfw upload /tmp/new.bin -y
expect_rc upload 0
expect_text upload-done "[info] Upload completed successfully."
stop_controller 0
cp /tmp/before.bin /tmp/s.bin
tarvfw upload /tmp/new.bin -y --simulate="$controller,memory=/tmp/s.bin" > /dev/null 2>&1
expect_different upload-changed-memories /tmp/g.bin /tmp/before.bin
expect_same upload-memories /tmp/g.bin /tmp/s.bin

# One chip (the TUSB3200 only): the STM32 stays as it was.
cp /tmp/before.bin /tmp/g1.bin
start_controller 0 "$controller,memory=/tmp/g1.bin" || exit 1
run upload-tusb tarvfw upload /tmp/new.bin --tusb -y
expect_rc upload-tusb 0
stop_controller 0
cp /tmp/before.bin /tmp/s1.bin
tarvfw upload /tmp/new.bin --tusb -y --simulate="$controller,memory=/tmp/s1.bin" > /dev/null 2>&1
expect_different upload-tusb-changed /tmp/g1.bin /tmp/before.bin
expect_same upload-tusb-memories /tmp/g1.bin /tmp/s1.bin

# Backup of the controller as it started: the same file as the simulator's
# backup of the same memories.
cp /tmp/before.bin /tmp/g2.bin
start_controller 0 "$controller,memory=/tmp/g2.bin" || exit 1
run backup tarvfw backup /tmp/A.bin
expect_rc backup 0
tarvfw backup /tmp/A-sim.bin --simulate="$controller" > /dev/null 2>&1
expect_same backup-file /tmp/A.bin /tmp/A-sim.bin
# The backup leaves upload mode on: reconnect before the next command.
unplug 0
plug 0 TV000401
run upload-over tarvfw upload /tmp/new.bin -y
expect_rc upload-over 0
unplug 0
plug 0 TV000401
run verify-differs tarvfw verify /tmp/A.bin
expect_rc verify-differs 1
expect_text verify-differs-text "differs from"
unplug 0
plug 0 TV000401
run verify-same tarvfw verify /tmp/new.bin
expect_rc verify-same 0
unplug 0
plug 0 TV000401
# The restore: the memories are those the controller started with.
run restore tarvfw upload /tmp/A.bin -y --allow-older
expect_rc restore 0
stop_controller 0
expect_same restore-memories /tmp/g2.bin /tmp/before.bin
finish
