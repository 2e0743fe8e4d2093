#!/usr/bin/env bash
# What compare-report costs where its scan costs next to nothing, against
# cmp and against the plainest mapped scan that unmaps both files before it
# ends (naive-scan --unmap): identical pairs of 4 KiB and 1 MiB, cached, and a 1 GiB pair whose
# first 16 bytes differ (eleven differences in its first bytes), cached and
# cold (evicted before each run), on every core and on two
# (taskset -c 0,1), and cached on two kept busy by two loops. Such a run
# lasts about a millisecond, so the load of a shared machine moves it more
# than the comparison does: each case runs in
# ROUNDS short hyperfine runs of the three commands side by side (cmp and
# naive-scan exit 1 on a difference, which is ignored), and prints, against
# each yardstick, the lowest, median and highest of the rounds' ratios of
# medians, and the median of the rounds' ratios of fastest runs, which the
# load moves least.
# Usage: bench/fixed-costs.sh [ROUNDS]  (files go to $BENCH_DIR, by default
# /var/tmp/comparer-bench, and are deleted at the end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-10}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
# COMPARE_REPORT times another build of it, to set two builds side by side.
report="${COMPARE_REPORT:-$root/build/report/compare-report}"
evict="$root/build/bench/evict"
naive="$root/build/bench/naive-scan"
base="${BENCH_DIR:-/var/tmp/comparer-bench}"
mkdir -p "$base"
work="$(mktemp -d "$base/fixed-XXXXXX")"
trap 'kill $(jobs -p) 2>/dev/null || true; "$evict" "$work"/* 2>/dev/null || true; rm -rf "$work"' EXIT

head -c 1G /dev/urandom >"$work/a"
cp "$work/a" "$work/first16"
# Every one of the first 16 bytes changed: xor with 0xFF.
head -c 16 "$work/a" | od -An -v -tu1 | tr -s ' ' '\n' | sed '/^$/d' |
  while read -r byte; do printf "\\$(printf '%03o' $(( byte ^ 255 )))"; done |
  dd of="$work/first16" bs=1 conv=notrunc status=none
head -c 4K "$work/a" >"$work/tiny1"; cp "$work/tiny1" "$work/tiny2"
head -c 1M "$work/a" >"$work/mib1"; cp "$work/mib1" "$work/mib2"
[ "$("$report" "$work/a" "$work/first16" | wc -l)" = 11 ] || { echo "WRONG VERDICT for first-16"; exit 1; }
for pair in tiny mib; do
  "$report" "$work/${pair}1" "$work/${pair}2" | grep -q "aucune différence" || { echo "WRONG VERDICT for $pair"; exit 1; }
done
echo "Load before timing: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

# Rounds of compare-report, cmp and naive-scan --unmap side by side; the
# ratios of their medians and of their fastest runs.
case_ratios() {  # name first second cold|cached all|on2|busy2
  local name="$1" one="$work/$2" two="$work/$3" state="$4" cores="$5" json="$work/round.json" i
  local runner=() prepare=()
  [ "$cores" != all ] && runner=(taskset -c 0,1)
  # Two busy loops of the same weight keep both processors taken, as on a
  # loaded machine: a run that waits on another thread of its own waits
  # for a time slice.
  local loops=()
  if [ "$cores" = busy2 ]; then
    taskset -c 0 sh -c 'while :; do :; done' & loops+=($!)
    taskset -c 1 sh -c 'while :; do :; done' & loops+=($!)
  fi
  if [ "$state" = cold ]; then prepare=(--prepare "$evict $one $two"); else cat "$one" "$two" >/dev/null; fi
  local ratios=()
  for (( i = 0; i < rounds; i++ )); do
    "${runner[@]}" hyperfine -N -i --warmup 5 --runs 100 "${prepare[@]}" --export-json "$json" --style none \
      "$report $one $two" "cmp $one $two" "$naive --unmap $one $two" >/dev/null 2>&1 || true
    ratios+=("$(python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(*(r[0][k] / r[y][k] for y in (1, 2) for k in ('median', 'min')))" "$json")")
  done
  [ ${#loops[@]} -gt 0 ] && kill "${loops[@]}"
  printf '%s\n' "${ratios[@]}" | python3 -c "
import statistics, sys
rounds = [tuple(map(float, line.split())) for line in sys.stdin]
def figures(at):
    medians = sorted(r[at] for r in rounds)
    fastest = statistics.median(r[at + 1] for r in rounds)
    return f'{medians[0]:.3f}x {statistics.median(medians):.3f}x {medians[-1]:.3f}x   {fastest:.3f}x'
print(f'{sys.argv[1]:<44} {figures(0)}   {figures(2)}')" "$name"
}

printf '%-44s %-35s %s\n' "case (compare-report / yardstick)" "cmp: lowest median highest fastest" \
  "naive-scan --unmap: the same"
case_ratios "identical 4 KiB, cached" tiny1 tiny2 cached all
case_ratios "identical 1 MiB, cached" mib1 mib2 cached all
case_ratios "first 16 bytes differ, cached" a first16 cached all
case_ratios "first 16 bytes differ, cached, 2 cores" a first16 cached on2
case_ratios "first 16 bytes differ, cached, 2 busy cores" a first16 cached busy2
case_ratios "first 16 bytes differ, cold" a first16 cold all
case_ratios "first 16 bytes differ, cold, 2 cores" a first16 cold on2
echo "Load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
