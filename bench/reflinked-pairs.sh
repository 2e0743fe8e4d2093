#!/usr/bin/env bash
# Times compare-report on pairs that share their extents (one file a
# reflinked copy of the other) on XFS and btrfs made on loop files:
# identical, and one byte near the end changed and written back, of 1 GiB
# and (where the disk has room) 4 GiB; each read from disk (evicted before
# each run) and cached. Yardsticks in the same run: compare-report on the
# same bytes as a plain copy, which shares nothing, and cmp on the
# reflinked pair. Prints medians, ratios, and the page cache one run from
# disk leaves of each file of the reflinked pair (fincore).
# Usage: bench/reflinked-pairs.sh [RUNS]  (needs root, losetup, mkfs.xfs and
# mkfs.btrfs; the backing files go to $BENCH_DIR, by default
# /var/tmp/comparer-bench, and are deleted at the end). SIZES picks the
# sizes in GiB, by default "1 4" where the disk has room for them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
cold_runs=$(( runs > 6 ? runs / 2 : 3 ))
if [ "$(id -u)" -ne 0 ]; then echo "Reflinked pairs skipped: loop devices need root"; exit 0; fi
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
report="$root/build/report/compare-report"
evict="$root/build/bench/evict"
base="${BENCH_DIR:-/var/tmp/comparer-bench}"
mkdir -p "$base"
work="$(mktemp -d "$base/reflink-XXXXXX")"
mounts=()
devices=()
cleanup() {
  local m d
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  for d in "${devices[@]}"; do losetup --detach "$d" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Each size takes its file, the reflinked copies (nothing more) and two
# plain copies on each of the two file systems.
free_gib=$(( $(df --output=avail -B1G "$base" | tail -1) ))
sizes="${SIZES:-}"
if [ -z "$sizes" ]; then
  sizes="1"
  [ "$free_gib" -ge 40 ] && sizes="1 4"
fi
fs_gib=2
for size in $sizes; do fs_gib=$(( fs_gib + 3 * size + 1 )); done

make_fs() {  # name type mkfs...
  local name="$1" type="$2"
  shift 2
  truncate -s "${fs_gib}G" "$work/$name.img"
  local device
  device="$(losetup --find --show "$work/$name.img")"
  devices+=("$device")
  "$@" "$device" >/dev/null 2>&1
  mkdir -p "$work/$name"
  mount -t "$type" "$device" "$work/$name"
  mounts+=("$work/$name")
}
make_fs xfs xfs mkfs.xfs -q -m reflink=1
make_fs btrfs btrfs mkfs.btrfs -q

# The last byte of the 4 KiB block before the last one, flipped.
flip_near_end() {  # file size-in-bytes
  local at=$(( $2 - 4097 )) byte
  byte="$(dd if="$1" bs=1 skip="$at" count=1 status=none | od -An -tu1 | tr -d ' ')"
  printf "\\$(printf '%03o' $(( byte ^ 1 )))" | dd of="$1" bs=1 seek="$at" conv=notrunc,fsync status=none
}

echo "Making files in $work (sizes: $sizes GiB; $free_gib GiB free)"
for fs in xfs btrfs; do
  for size in $sizes; do
    dir="$work/$fs"
    head -c "${size}G" /dev/urandom >"$dir/a$size"
    cp --reflink=always "$dir/a$size" "$dir/reflinked$size"
    cp --reflink=always "$dir/a$size" "$dir/reflinked-changed$size"
    cp --reflink=never "$dir/a$size" "$dir/plain$size"
    cp --reflink=never "$dir/a$size" "$dir/plain-changed$size"
    flip_near_end "$dir/reflinked-changed$size" $(( size << 30 ))
    flip_near_end "$dir/plain-changed$size" $(( size << 30 ))
    sync -f "$dir"
  done
done
"$evict" "$work"/xfs/* "$work"/btrfs/*

check() {  # expected-pattern first second
  local output status=0
  output="$("$report" "$2" "$3")" || status=$?
  if ! printf '%s\n' "$output" | grep -q -- "$1"; then
    echo "WRONG VERDICT for $2 $3 (exit status $status):"; printf '%s\n' "$output"; exit 1
  fi
}
for fs in xfs btrfs; do
  for size in $sizes; do
    dir="$work/$fs"
    check "aucune différence" "$dir/a$size" "$dir/reflinked$size"
    check "aucune différence" "$dir/a$size" "$dir/plain$size"
    check "^Les octets $(( (size << 30) - 4097 )) sont différents" "$dir/a$size" "$dir/reflinked-changed$size"
    check "^Les octets $(( (size << 30) - 4097 )) sont différents" "$dir/a$size" "$dir/plain-changed$size"
  done
done
"$evict" "$work"/xfs/* "$work"/btrfs/*
echo "Verdicts: all right"
echo "Load before timing: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

rows=()
# Rounds of the three commands, each run once after its own eviction (or,
# cached, after all four files were read into the cache), so that all
# three meet the same load; medians, and each round's ratios as a range.
pair_case() {  # name first reflinked plain cold|cached
  local name="$1" one="$2" shared="$3" plain="$4" how="$5" json="$work/case.json" round prepare
  local rounds=$runs
  if [ "$how" = cold ]; then
    rounds=$cold_runs
    prepare="$evict $one $shared $plain"
  else
    prepare="cat $one $shared $plain"
    cat "$one" "$shared" "$plain" >/dev/null
  fi
  for (( round = 0; round < rounds; round++ )); do
    hyperfine -N -i --runs 1 --prepare "$prepare" --export-json "$json.$round" --style none \
      "$report $one $shared" "$report $one $plain" "cmp $one $shared" >/dev/null 2>&1
  done
  local summary cached=""
  summary="$(python3 - "$json" "$rounds" <<'PY'
import json, statistics, sys
rounds = [[r["times"][0] for r in json.load(open(f"{sys.argv[1]}.{i}"))["results"]] for i in range(int(sys.argv[2]))]
ours, plain, cmp = (statistics.median(r[k] for r in rounds) for k in range(3))
spread = lambda k: f"{min(r[0] / r[k] for r in rounds):.3f}-{max(r[0] / r[k] for r in rounds):.3f}"
print(f"{ours:10.4f}s {plain:10.4f}s {ours / plain:8.4f}x {ours / cmp:8.4f}x   per round vs plain {spread(1)}")
PY
)"
  if [ "$how" = cold ]; then
    "$evict" "$one" "$shared"
    "$report" "$one" "$shared" >/dev/null || true
    cached="$(fincore --bytes --noheadings --output RES "$one" "$shared" |
      awk '{printf "%s%.1f", (NR > 1 ? " + " : ""), $1 / 1048576} END {print " MiB"}')"
  fi
  rows+=("$(printf '%-40s %s %s' "$name" "$summary" "${cached:+  cache left $cached}")")
}

for fs in xfs btrfs; do
  for size in $sizes; do
    dir="$work/$fs"
    for how in cold cached; do
      pair_case "$fs $size GiB identical, $how" "$dir/a$size" "$dir/reflinked$size" "$dir/plain$size" "$how"
      pair_case "$fs $size GiB one byte changed, $how" "$dir/a$size" "$dir/reflinked-changed$size" \
        "$dir/plain-changed$size" "$how"
      "$evict" "$dir"/*
    done
  done
done

echo "Load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-40s %11s %11s %9s %9s\n' "reflinked pair" compare-report "plain copy" "vs plain" "vs cmp"
printf '%s\n' "${rows[@]}"
