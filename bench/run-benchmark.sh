#!/usr/bin/env bash
# Times compare-report against cmp side by side, on cached files:
#   identical 1 GiB pair, last byte differs, first 16 bytes differ,
#   a 3 GiB sparse pair whose last byte differs;
# checks each verdict, and prints medians, ratios and peak anonymous memory.
# Usage: bench/run-benchmark.sh [RUNS]   (files go to $BENCH_DIR, default /var/tmp)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
report="$root/build/bench/compare-report"
limit="$root/build/bench/mapped-pass"
work="$(mktemp -d "${BENCH_DIR:-/var/tmp}/comparer-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "Making files in $work"
head -c 1G /dev/urandom >"$work/a"
cp "$work/a" "$work/same"
cp "$work/a" "$work/last"
printf '\x00' | dd of="$work/last" bs=1 seek=$(( (1 << 30) - 1 )) conv=notrunc status=none
if [ "$(tail -c 1 "$work/a" | od -An -tu1 | tr -d ' ')" = 0 ]; then
  printf '\x01' | dd of="$work/last" bs=1 seek=$(( (1 << 30) - 1 )) conv=notrunc status=none
fi
cp "$work/a" "$work/first16"
# Every one of the first 16 bytes changed: xor with 0xFF.
head -c 16 "$work/a" | od -An -v -tu1 | tr -s ' ' '\n' | sed '/^$/d' |
  while read -r byte; do printf "\\$(printf '%03o' $(( byte ^ 255 )))"; done |
  dd of="$work/first16" bs=1 conv=notrunc status=none
truncate -s 3G "$work/sparse1" "$work/sparse2"
printf '\x01' | dd of="$work/sparse2" bs=1 seek=$(( (3 << 30) - 1 )) conv=notrunc status=none
cat "$work"/* >/dev/null

check() {  # name expected-line-count expected-grep args...
  local name="$1" count="$2" pattern="$3"
  shift 3
  local output
  output="$("$report" "$@")"
  if [ "$(printf '%s\n' "$output" | wc -l)" != "$count" ] || ! printf '%s\n' "$output" | grep -q -- "$pattern"; then
    echo "WRONG VERDICT for $name:"; printf '%s\n' "$output"; exit 1
  fi
}
check identical 1 "aucune différence" "$work/a" "$work/same"
check last-byte 1 "^Les octets 1073741823 sont différents" "$work/a" "$work/last"
check first-16 11 "^Arrêt après 10 différences" "$work/a" "$work/first16"
check sparse 1 "^Les octets 3221225471 sont différents :0 <-> 1" "$work/sparse1" "$work/sparse2"
echo "Verdicts: all right"

median() {  # json-file command-index
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$1" "$2"
}

declare -A pairs=(
  [identical]="a same"
  [last-byte]="a last"
  [first-16]="a first16"
  [sparse-3GiB]="sparse1 sparse2"
)
printf '\n%-12s %12s %12s %12s %10s %10s\n' case compare-report cmp mapped-pass "vs cmp" "vs limit"
for name in identical last-byte first-16 sparse-3GiB; do
  read -r one two <<<"${pairs[$name]}"
  json="$work/$name.json"
  hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$json" --style none 2>/dev/null \
    "$report $work/$one $work/$two" "cmp $work/$one $work/$two" "$limit $work/$one $work/$two" >/dev/null
  ours="$(median "$json" 0)"; theirs="$(median "$json" 1)"; bound="$(median "$json" 2)"
  printf '%-12s %11.4fs %11.4fs %11.4fs %9.2fx %9.2fx\n' "$name" "$ours" "$theirs" "$bound" \
    "$(python3 -c "print($ours/$theirs)")" "$(python3 -c "print($ours/$bound)")"
done

# Peak anonymous memory (heap and other private memory, not the page cache
# that mapped files share), sampled from /proc while the command runs.
peak_anonymous_kib() {
  "$@" >/dev/null &
  local pid=$! peak=0 now
  while now="$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" && [ -n "$now" ]; do
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.002
  done
  wait "$pid" || true
  echo "$peak"
}
echo
for tool in "$report" cmp; do
  kib="$(peak_anonymous_kib "$tool" "$work/a" "$work/same")"
  rss="$( { /usr/bin/time -v "$tool" "$work/a" "$work/same" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')"
  printf '%-14s identical 1 GiB pair: peak anonymous %6d KiB, max resident (with mapped file pages) %8d KiB\n' \
    "$(basename "$tool")" "$kib" "$rss"
done
