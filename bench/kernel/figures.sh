# Figures from a real kernel's USB stack (run in the guest by
# bench/kernel-figures): the time from plugging a controller in to tarvfw
# watch reporting it, and a full verified upload through USB against the
# same upload in the simulator on the same (emulated) machine.
. /lib/tarv-guest.sh
plugs=${PLUGS:-30}
now() { cut -d' ' -f1 /proc/uptime; }

start_controller 0 "0300:TV000701,fw=1.03" || exit 1
# Each line of watch stamped as it arrives.
tarvfw watch 2>&1 | while IFS= read -r line; do echo "$(now) $line"; done > /tmp/watch.log &
wait_until "grep -q 'single controller' /tmp/watch.log"
: > /tmp/latencies
i=0
while [ "$i" -lt "$plugs" ]; do
  unplug 0
  wait_until "[ \"\$(tail -n 1 /tmp/watch.log | grep -c 'no controller')\" = 1 ]" 100
  seen=$(grep -c 'single controller' /tmp/watch.log)
  sleep 0.5
  plugged_at=$(now)
  tarv-usbip-plug usbip-vudc.0 0 || { echo "plug $i failed"; break; }
  wait_until "[ \$(grep -c 'single controller' /tmp/watch.log) -gt $seen ]" 200 || { echo "plug $i not seen"; break; }
  reported_at=$(grep 'single controller' /tmp/watch.log | tail -n 1 | cut -d' ' -f1)
  echo "$plugged_at $reported_at" | awk '{ printf "%.0f\n", ($2 - $1) * 1000 }' >> /tmp/latencies
  i=$((i + 1))
done
sort -n /tmp/latencies | awk '{ v[NR] = $1 } END {
  if (NR == 0) { print "plug to watch: no figures"; exit }
  p95 = int(NR * 0.95 + 0.999); if (p95 > NR) p95 = NR
  printf "plug to watch report over %d plugs: median %d ms, 95th percentile %d ms, max %d ms\n",
         NR, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[p95], v[NR] }'

# A full verified upload (both chips, 32 KiB STM32 section) through USB and in the simulator.
tarvfw build-image /tmp/full.bin --version 1.05 --seed 11 -q
start=$(now)
tarvfw upload /tmp/full.bin -y -q -d TV000701 || echo "upload through USB failed"
through_usb=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
start=$(now)
tarvfw upload /tmp/full.bin -y -q --simulate="0300:TV000701,fw=1.03" || echo "simulated upload failed"
simulated=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
awk -v u="$through_usb" -v s="$simulated" 'BEGIN {
  printf "full verified upload: %.1f s through the kernel'"'"'s USB stack, %.2f s simulated: ratio %.0f\n", u, s, (s > 0 ? u / s : 0) }'
