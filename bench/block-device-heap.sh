#!/usr/bin/env bash
# Peak heap of compare-report on two block devices: loop devices over sparse
# files of SIZE (default 4G) whose last bytes differ. Checks the verdict and
# prints the peak anonymous memory (heap and other private memory, not the
# page cache the mapped devices share) and the peak resident size, and the
# peak anonymous memory of the same pair as plain files in the same run, its
# yardstick.
# Needs root and losetup. Usage: bench/block-device-heap.sh [SIZE]
# (backing files go to $BENCH_DIR, default /var/tmp; they take no disk space)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size="${1:-4G}"
if [ "$(id -u)" -ne 0 ]; then
  echo "block-device-heap: loop devices need root" >&2
  exit 1
fi
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
report="$root/build/report/compare-report"
work="$(mktemp -d "${BENCH_DIR:-/var/tmp}/comparer-blockdev-XXXXXX")"
devices=()
cleanup() {
  for device in "${devices[@]}"; do losetup --detach "$device" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The plain pair is a copy of its own: the loop devices hold their backing
# files open for writing, and such a file is not compared.
truncate -s "$size" "$work/one" "$work/two" "$work/plain-one" "$work/plain-two"
bytes="$(stat -c %s "$work/one")"
for second in two plain-two; do
  printf '\x01' | dd of="$work/$second" bs=1 seek=$((bytes - 1)) conv=notrunc status=none
done
# Direct I/O on the backing files, so their pages are not cached twice.
for backing in one two; do
  devices+=("$(losetup --find --show --direct-io=on "$work/$backing")")
done
echo "Block devices: ${devices[*]}, $bytes bytes each"

expected="Les octets $((bytes - 1)) sont différents :0 <-> 1"
for pair in "${devices[0]} ${devices[1]}" "$work/plain-one $work/plain-two"; do
  # shellcheck disable=SC2086 # the pair is two paths without spaces
  # 1: the report says they differ, as expected.
  status=0
  output="$("$report" $pair)" || status=$?
  if [ "$status" -ne 1 ] || [ "$output" != "$expected" ]; then
    echo "WRONG VERDICT on $pair:"; printf '%s\n' "$output"; exit 1
  fi
done
echo "Verdicts: right"

# Sampled from /proc while the command runs, as bench/run-benchmark.sh does.
peak_kib() {  # field command...
  local field="$1"
  shift
  "$@" >/dev/null &
  local pid=$! peak=0 now
  while now="$(awk -v field="$field:" '$1 == field {print $2}' "/proc/$pid/status" 2>/dev/null)" && [ -n "$now" ]; do
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.002
  done
  wait "$pid" || true
  echo "$peak"
}
anonymous="$(peak_kib RssAnon "$report" "${devices[0]}" "${devices[1]}")"
resident="$( { /usr/bin/time -v "$report" "${devices[0]}" "${devices[1]}" >/dev/null || true; } 2>&1 |
  awk -F': ' '/Maximum resident/ {print $2}')"
plain="$(peak_kib RssAnon "$report" "$work/plain-one" "$work/plain-two")"
printf 'compare-report, two %s block devices: peak anonymous %d KiB, max resident (with mapped device pages) %d KiB\n' \
  "$size" "$anonymous" "$resident"
printf 'the same pair as plain files: peak anonymous %d KiB; block devices / plain files: %sx\n' \
  "$plain" "$(awk -v a="$anonymous" -v b="$plain" 'BEGIN {printf "%.2f", a / b}')"
