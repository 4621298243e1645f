# Kernel leg, boot 1: discovery through the real USB stack. Two controllers on
# vhci_hcd: list, list --json, info, -d SERIAL, watch with an unplug and a
# replug, the udev rule against the real sysfs, a user who is not root.
. /lib/tarv-guest.sh
. /checks/checks.sh
make_images

start_controller 0 "0300:TV000301,fw=1.03,wheel=40,memory=/tmp/a.bin" || exit 1
start_controller 1 "0300:TV000302,fw=1.04,memory=/tmp/b.bin" || exit 1
node_a=$(hidraw_of TV000301)
node_b=$(hidraw_of TV000302)

run list tarvfw list
expect_rc list 0
expect_text list-first "TV000301         present  1.03      $node_a"
expect_text list-second "TV000302         present  1.04      $node_b"

run list-json tarvfw list --json
expect_rc list-json 0
expect_text list-json-count '"presentCount":2'
expect_text list-json-node "\"serialNumber\":\"TV000301\",\"present\":true"
expect_text list-json-firmware '"version":"1.03"'
expect_text list-json-device-node "\"deviceNode\":\"$node_a\""

run info tarvfw info -d TV000301
expect_rc info 0
expect_text info-version "Version: 1.03"
expect_text info-wheel "Wheel sensitivity: 40"

# The HID interface is interface 2 behind an audio function with a playback
# stream: the host made a sound card for each controller.
n=$(grep -c "USB-Audio - TARV controller" /proc/asound/cards)
if [ "$n" -eq 2 ]; then pass sound-cards; else failed sound-cards "$(cat /proc/asound/cards)"; fi
iface=$(readlink -f "/sys/class/hidraw/${node_a#/dev/}/device/..")
if [ "$(cat "$iface/bInterfaceNumber")" = 02 ]; then pass hid-interface-2; else failed hid-interface-2 "$iface"; fi
usb=$(readlink -f "$iface/..")
if [ "$(cat "$usb/bcdDevice")" = 0103 ] && [ "$(cat "$usb/serial")" = TV000301 ]; then
  pass usb-identity
else
  failed usb-identity "bcdDevice $(cat "$usb/bcdDevice"), serial $(cat "$usb/serial")"
fi

# -d SERIAL picks one controller; the other's memories stay as they were.
initial_memory /tmp/a-before.bin "0300:TV000301,fw=1.03,wheel=40"
initial_memory /tmp/b-sim.bin "0300:TV000302,fw=1.04"
run upload-b tarvfw upload /tmp/new.bin -y -d TV000302
expect_rc upload-b 0
tarvfw upload /tmp/new.bin -y --simulate="0300:TV000302,fw=1.04,memory=/tmp/b-sim.bin" > /dev/null 2>&1
stop_controller 0
stop_controller 1
expect_same upload-b-memories /tmp/b.bin /tmp/b-sim.bin
expect_same other-controller-untouched /tmp/a.bin /tmp/a-before.bin

# watch sees the controller arrive, leave on an unplug and come back.
start_controller 0 "0300:TV000301,fw=1.03,memory=/tmp/a.bin" || exit 1
tarvfw watch --count 3 > /tmp/watch.out 2>&1 &
watch_pid=$!
wait_until "grep -q 'single controller' /tmp/watch.out"
unplug 0
wait_until "grep -q 'no controller' /tmp/watch.out"
plug 0 TV000301
wait_until "! kill -0 $watch_pid" 150
out=$(cat /tmp/watch.out)
expect_text watch-present "present  Pid0300     TV000301"
expect_text watch-left "left     Pid0300     TV000301"
expect_text watch-arrived "arrived  Pid0300     TV000301"
lines=$(grep -c "single controller S/N TV000301\|no controller" /tmp/watch.out)
if [ "$lines" -eq 3 ]; then pass watch-situations; else failed watch-situations "$out"; fi
kill "$watch_pid" 2>/dev/null

# The packaged udev rule: each line's match keys against the attributes the
# real device shows (hidraw subsystem, ATTRS on the node's USB ancestors).
node=$(hidraw_of TV000301)
matched=
while IFS= read -r rule; do
  case $rule in ''|'#'*) continue ;; esac
  ok=yes
  for key in $(printf '%s\n' "$rule" | grep -o 'ATTRS{[A-Za-z]*}=="[^"]*"'); do
    name=${key#ATTRS\{}; name=${name%%\}*}
    value=${key#*==\"}; value=${value%\"}
    found=no
    dir=$(readlink -f "/sys/class/hidraw/${node#/dev/}/device")
    while [ "$dir" != / ] && [ "$dir" != /sys ]; do
      if [ "$(cat "$dir/$name" 2>/dev/null)" = "$value" ]; then found=yes; break; fi
      dir=${dir%/*}
    done
    [ "$found" = yes ] || ok=no
  done
  subsystem=$(readlink -f "/sys/class/hidraw/${node#/dev/}/subsystem")
  printf '%s\n' "$rule" | grep -q "SUBSYSTEM==\"${subsystem##*/}\"" || ok=no
  [ "$ok" = no ] || matched=$rule
done < /checks/70-tarv.rules
if [ -n "$matched" ]; then pass udev-rule-matches; else failed udev-rule-matches "no rule line matches $node"; fi
group=$(printf '%s\n' "$matched" | sed -n 's/.*GROUP="\([^"]*\)".*/\1/p')
mode=$(printf '%s\n' "$matched" | sed -n 's/.*MODE="\([^"]*\)".*/\1/p')

# A user who is not root, with the node as the kernel makes it (root 0600):
# told which node and which rule. With the rule's group and mode: it works.
ls -l "$node" | grep -q '^crw-------.*root *root' && pass node-root-0600 || failed node-root-0600 "$(ls -l "$node")"
run as-user-refused su tester -c "tarvfw info"
expect_rc as-user-refused 3
expect_text as-user-names-node "permission denied on $node"
expect_text as-user-names-rule "70-tarv.rules"
sed -i "s/^$group:x:\([0-9]*\):\$/$group:x:\1:tester/" /etc/group
chgrp "$group" "$node" && chmod "$mode" "$node"
run as-user-with-rule su tester -c "tarvfw info"
expect_rc as-user-with-rule 0
expect_text as-user-version "Version: 1.03"
stop_controller 0
finish
