#!/usr/bin/env bash
# Times compare-report side by side with its yardsticks in one run, and
# prints medians as ratios:
#   cached pairs (read from disk into the cache first, as a user's files
#   are): identical 16 MiB, 64 MiB, 1 GiB and 4 GiB, a freshly written identical
#   1 GiB pair, last byte differs, eleven early differences, an 8 GiB sparse
#   pair whose last byte differs, and the identical 1 GiB pair on two cores;
#   against cmp, against naive-scan (the plainest whole-process mapped scan
#   on every usable core, timed whole as compare-report is), against the
#   same scan unmapping both files before it ends (naive-scan --unmap: a
#   program that gives its files back before it exits pays for the
#   teardown the other leaves to its exit) and against the bandwidth bound
#   (memcmp alone on every usable core over both files mapped and faulted
#   in beforehand);
#   a cached identical pair of about 1 GiB with 10,000 small holes (4 KiB
#   in every 100 KiB), against cmp and against the same bytes written out
#   dense;
#   cold pairs (evicted from the cache before each run): identical 16 MiB,
#   64 MiB, 256 MiB, 1 GiB and 4 GiB and eleven early differences, against
#   cmp and against two concurrent cat of the same files (the disk's own
#   rate);
#   never-read sparse pairs (made by truncate and written, evicted before
#   each run): an identical 64 GiB pair, a 64 GiB pair differing in a byte
#   near its end, and a 16 GiB disk image of 1 MiB data runs scattered over
#   it, one of them differing; against cmp and naive-scan, each with the
#   page cache one run of compare-report leaves and its peak anonymous
#   memory;
#   reflinked pairs on XFS and btrfs loop file systems, by
#   bench/reflinked-pairs.sh (which says what it times), where root may
#   make them.
# Checks each verdict first, and prints peak anonymous memory at the end.
# Usage: bench/run-benchmark.sh [RUNS]  (files go to $BENCH_DIR, by default
# /var/tmp/comparer-bench, and are deleted at the end). CASES picks cases by
# their key, for instance CASES="cached-64m two-cores"; all by default:
#   cached-16m cached-64m cached-1g cached-4g written-1g last-1g early-cached
#   sparse-8g two-cores small-holes cold-16m cold-64m cold-256m cold-1g
#   cold-4g cold-early sparse-64g sparse-64g-last image-16g memory reflinked
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
cold_runs=$(( runs > 6 ? runs / 2 : 3 ))
sparse_runs=3
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
report="$root/build/report/compare-report"
bound="$root/build/bench/bandwidth-bound"
naive="$root/build/bench/naive-scan"
evict="$root/build/bench/evict"
base="${BENCH_DIR:-/var/tmp/comparer-bench}"
mkdir -p "$base"
work="$(mktemp -d "$base/run-XXXXXX")"
trap '"$evict" "$work"/* 2>/dev/null || true; rm -rf "$work"' EXIT

all_cases="cached-16m cached-64m cached-1g cached-4g written-1g last-1g early-cached sparse-8g two-cores small-holes cold-16m cold-64m cold-256m cold-1g cold-4g cold-early sparse-64g sparse-64g-last image-16g memory reflinked"
cases=" ${CASES:-$all_cases} "
wanted() {  # key...: whether any of them was picked
  local key
  for key in "$@"; do [[ "$cases" == *" $key "* ]] && return 0; done
  return 1
}

echo "Making files in $work"
head -c 1G /dev/urandom >"$work/a"
cp "$work/a" "$work/same"
if wanted cached-64m cold-64m; then
  head -c 64M "$work/a" >"$work/small1"
  cp "$work/small1" "$work/small2"
fi
for size in 16 256; do
  if wanted "cold-${size}m" || { [ "$size" = 16 ] && wanted cached-16m; }; then
    head -c "${size}M" "$work/a" >"$work/cold${size}a"
    cp "$work/cold${size}a" "$work/cold${size}b"
  fi
done
if wanted last-1g; then
  cp "$work/a" "$work/last"
  last_byte="$(tail -c 1 "$work/a" | od -An -tu1 | tr -d ' ')"
  printf "\\$(printf '%03o' $(( last_byte ^ 1 )))" | dd of="$work/last" bs=1 seek=$(( (1 << 30) - 1 )) conv=notrunc status=none
fi
if wanted early-cached cold-early; then
  cp "$work/a" "$work/first16"
  # Every one of the first 16 bytes changed: xor with 0xFF.
  head -c 16 "$work/a" | od -An -v -tu1 | tr -s ' ' '\n' | sed '/^$/d' |
    while read -r byte; do printf "\\$(printf '%03o' $(( byte ^ 255 )))"; done |
    dd of="$work/first16" bs=1 conv=notrunc status=none
fi
if wanted cached-4g cold-4g memory; then
  cat "$work/a" "$work/a" "$work/a" "$work/a" >"$work/big1"
  cp "$work/big1" "$work/big2"
fi
if wanted sparse-8g memory; then
  truncate -s 8G "$work/sparse1" "$work/sparse2"
  printf '\x01' | dd of="$work/sparse2" bs=1 seek=$(( (8 << 30) - 1 )) conv=notrunc status=none
fi
# 10,000 blocks of 100 KiB, each 96 KiB of data and a hole of 4 KiB: no
# hole as long as the scan's chunk, so none is worth skipping, and beside
# the same bytes written dense only the cost of looking for them shows.
if wanted small-holes; then
  python3 - "$work/a" "$work/holes1" <<'EOF'
import sys
with open(sys.argv[1], "rb") as source, open(sys.argv[2], "wb") as sparse:
    sparse.truncate(10000 * 100 * 1024)
    for block in range(10000):
        source.seek(block * 100 * 1024)
        sparse.seek(block * 100 * 1024)
        sparse.write(source.read(96 * 1024))
EOF
  cp --sparse=always "$work/holes1" "$work/holes2"
  cat "$work/holes1" >"$work/dense1"
  cat "$work/holes1" >"$work/dense2"
fi
# Sparse pairs take no room but their data. The disk image: 64 runs of
# 1 MiB, one in each 256 MiB at an uneven place in it, the same in both but
# for the last, so that a scan from the start reads to near the end.
if wanted sparse-64g sparse-64g-last; then
  for huge in huge1 huge2 huge3; do
    truncate -s 64G "$work/$huge"
    head -c 1M "$work/a" | dd of="$work/$huge" bs=1M seek=$(( 40 << 10 )) conv=notrunc status=none
  done
  printf '\x01' | dd of="$work/huge3" bs=1 seek=$(( (64 << 30) - 4097 )) conv=notrunc status=none
fi
if wanted image-16g; then
  truncate -s 16G "$work/image1" "$work/image2"
  for (( run = 0; run < 64; run++ )); do
    at=$(( run * 256 + run * 97 % 200 ))  # in MiB
    from=$(( run == 63 ? 2 : 1 ))
    head -c 1M "$work/a" | dd of="$work/image1" bs=1M seek="$at" conv=notrunc status=none
    head -c "$from"M "$work/a" | tail -c 1M | dd of="$work/image2" bs=1M seek="$at" conv=notrunc status=none
  done
fi
# Out of the cache, as files written long ago: the written pages would
# crowd out the memory the cached cases read their files into.
"$evict" "$work"/*

check() {  # name expected-line-count expected-grep args...
  local name="$1" count="$2" pattern="$3"
  shift 3
  local output status=0 expected_status=1
  [ "$pattern" = "aucune différence" ] && expected_status=0
  output="$("$report" "$@")" || status=$?
  if [ "$status" -ne "$expected_status" ] || [ "$(printf '%s\n' "$output" | wc -l)" != "$count" ] ||
     ! printf '%s\n' "$output" | grep -q -- "$pattern"; then
    echo "WRONG VERDICT for $name (exit status $status):"; printf '%s\n' "$output"; exit 1
  fi
}
check identical 1 "aucune différence" "$work/a" "$work/same"
if wanted cached-64m cold-64m; then check identical-64MiB 1 "aucune différence" "$work/small1" "$work/small2"; fi
for size in 16 256; do
  if wanted "cold-${size}m" || { [ "$size" = 16 ] && wanted cached-16m; }; then check "identical-${size}MiB" 1 "aucune différence" "$work/cold${size}a" "$work/cold${size}b"; fi
done
if wanted cached-4g cold-4g memory; then check identical-4GiB 1 "aucune différence" "$work/big1" "$work/big2"; fi
if wanted last-1g; then check last-byte 1 "^Les octets 1073741823 sont différents" "$work/a" "$work/last"; fi
if wanted early-cached cold-early; then check first-16 11 "^Arrêt après 10 différences" "$work/a" "$work/first16"; fi
if wanted sparse-8g memory; then
  check sparse 1 "^Les octets 8589934591 sont différents :0 <-> 1" "$work/sparse1" "$work/sparse2"
fi
if wanted small-holes; then
  check small-holes 1 "aucune différence" "$work/holes1" "$work/holes2"
  check small-holes-dense 1 "aucune différence" "$work/dense1" "$work/dense2"
fi
if wanted sparse-64g; then check sparse-64GiB 1 "aucune différence" "$work/huge1" "$work/huge2"; fi
if wanted sparse-64g-last; then
  check sparse-64GiB-last 1 "^Les octets $(( (64 << 30) - 4097 )) sont différents :0 <-> 1" "$work/huge1" "$work/huge3"
fi
if wanted image-16g; then check disk-image 11 "^Arrêt après 10 différences" "$work/image1" "$work/image2"; fi
"$evict" "$work"/*
echo "Verdicts: all right"
echo "Load before timing: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

median() {  # json-file command-index
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$1" "$2"
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}x')" "$1" "$2"; }
# Three figures however small, for the sparse pairs' ratios.
fine_ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3g}x')" "$1" "$2"; }

# The bound's own median over the runs: it times its compare alone, after
# the pages are faulted in.
bound_median() {  # first second [runner...]
  local one="$1" two="$2" i
  shift 2
  for (( i = 0; i < runs; i++ )); do "$@" "$bound" "$one" "$two" | cut -d' ' -f1 || true; done |
    python3 -c "import statistics,sys; print(statistics.median(float(l) for l in sys.stdin))"
}

# Reads the pair from disk into the cache, as a user's files get there.
warm() { "$evict" "$@"; cat "$@" >/dev/null; }

rows=()
spreads=()
# A cached case: compare-report, naive-scan, naive-scan --unmap and (when
# asked) cmp in one hyperfine run, then the bound's own median. With "on2",
# hyperfine and so all of them run on two cores only.
cached_case() {  # name first second with-cmp [on2]
  local name="$1" one="$work/$2" two="$work/$3" with_cmp="$4" cores="${5:-}" json="$work/$1.json"
  local commands=("$report $one $two" "$naive $one $two" "$naive --unmap $one $two")
  [ "$with_cmp" = yes ] && commands+=("cmp $one $two")
  local runner=()
  [ "$cores" = on2 ] && runner=(taskset -c 0,1)
  "${runner[@]}" hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$json" --style none "${commands[@]}" \
    >/dev/null 2>&1
  local ours plain unmapping cmp_time="" limit
  ours="$(median "$json" 0)"
  plain="$(median "$json" 1)"
  unmapping="$(median "$json" 2)"
  [ "$with_cmp" = yes ] && cmp_time="$(median "$json" 3)"
  limit="$(bound_median "$one" "$two" "${runner[@]}")"
  rows+=("$(printf '%-30s %10.4fs %10s %10s %10s %10s %10s %10s' "$name" "$ours" \
    "$([ -n "$cmp_time" ] && ratio "$ours" "$cmp_time" || echo -)" "-" "$(ratio "$ours" "$plain")" \
    "$(ratio "$ours" "$unmapping")" "$(ratio "$ours" "$limit")" "$(printf '%.4fs' "$plain")")")
}

# A cached sparse pair beside the same bytes written dense: compare-report
# on each and cmp on the sparse pair, in one hyperfine run.
dense_rows=()
dense_peer_case() {  # name first second dense-first dense-second
  local name="$1" one="$work/$2" two="$work/$3" json="$work/$1.json"
  local dense_one="$work/$4" dense_two="$work/$5"
  hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$json" --style none \
    "$report $one $two" "$report $dense_one $dense_two" "cmp $one $two" >/dev/null 2>&1
  local ours dense cmp_time
  ours="$(median "$json" 0)"; dense="$(median "$json" 1)"; cmp_time="$(median "$json" 2)"
  rows+=("$(printf '%-30s %10.4fs %10s %10s %10s %10s %10s %10s' "$name" "$ours" "$(ratio "$ours" "$cmp_time")" "-" "-" \
    "-" "-" "-")")
  dense_rows+=("$(printf '%-30s %s the same bytes written dense (%.4fs)' "$name" "$(ratio "$ours" "$dense")" "$dense")")
}

# A cold case: rounds of compare-report, cmp and two concurrent cat, each
# run once after its own eviction, so that all three meet the same load on
# a shared machine; medians, and each round's ratios as a range.
cold_case() {  # name first second
  local name="$1" one="$work/$2" two="$work/$3" json="$work/$1.json" round
  for (( round = 0; round < cold_runs; round++ )); do
    hyperfine -N -i --runs 1 --prepare "$evict $one $two" --export-json "$json.$round" --style none \
      "$report $one $two" "cmp $one $two" "bash -c 'cat $one >/dev/null & cat $two >/dev/null; wait'" \
      >/dev/null 2>&1
  done
  local summary ours cmp_ratio cats_ratio spread
  summary="$(python3 - "$json" "$cold_runs" <<'EOF'
import json, statistics, sys
rounds = [[r["times"][0] for r in json.load(open(f"{sys.argv[1]}.{i}"))["results"]] for i in range(int(sys.argv[2]))]
ours, cmp, cats = (statistics.median(r[k] for r in rounds) for k in range(3))
spread = lambda k: f"{min(r[0] / r[k] for r in rounds):.2f}x-{max(r[0] / r[k] for r in rounds):.2f}x"
print(ours, f"{ours / cmp:.3f}x", f"{ours / cats:.3f}x", f"vs cmp {spread(1)}, vs 2 cat {spread(2)}")
EOF
)"
  read -r ours cmp_ratio cats_ratio spread <<<"$summary"
  rows+=("$(printf '%-30s %10.4fs %10s %10s %10s %10s %10s %10s' "$name" "$ours" "$cmp_ratio" "$cats_ratio" "-" "-" "-" "-")")
  spreads+=("$(printf '%-30s per round: %s' "$name" "$spread")")
}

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
# A never-read sparse case: compare-report, naive-scan and cmp with the
# pair evicted before each run, then one more run of compare-report alone
# for the page cache it leaves (both files, by fincore) and its peak
# anonymous memory. cmp and naive-scan read every hole as a page of zeros,
# so their runs are few.
sparse_rows=()
sparse_case() {  # name first second
  local name="$1" one="$work/$2" two="$work/$3" json="$work/$1.json"
  hyperfine -N -i --runs "$sparse_runs" --prepare "$evict $one $two" --export-json "$json" --style none \
    "$report $one $two" "$naive $one $two" "cmp $one $two" >/dev/null 2>&1
  local ours plain cmp_time cached kib
  ours="$(median "$json" 0)"; plain="$(median "$json" 1)"; cmp_time="$(median "$json" 2)"
  "$evict" "$one" "$two"
  kib="$(peak_anonymous_kib "$report" "$one" "$two")"
  cached="$(fincore --bytes --noheadings --output RES "$one" "$two" | awk '{s += $1} END {printf "%.1f", s / 1048576}')"
  "$evict" "$one" "$two"
  rows+=("$(printf '%-30s %10.4fs %10s %10s %10s %10s %10s %10s' "$name" "$ours" "$(fine_ratio "$ours" "$cmp_time")" "-" \
    "$(fine_ratio "$ours" "$plain")" "-" "-" "$(printf '%.4fs' "$plain")")")
  sparse_rows+=("$(printf '%-34s page cache left %8s MiB, peak anonymous %6d KiB' "$name" "$cached" "$kib")")
}

if wanted cached-16m; then
  warm "$work/cold16a" "$work/cold16b"
  cached_case "identical 16 MiB" cold16a cold16b yes
  "$evict" "$work/cold16a" "$work/cold16b"
fi
if wanted cached-64m; then
  warm "$work/small1" "$work/small2"
  cached_case "identical 64 MiB" small1 small2 yes
  "$evict" "$work/small1" "$work/small2"
fi
if wanted cached-1g two-cores; then
  warm "$work/a" "$work/same"
  if wanted cached-1g; then cached_case "identical 1 GiB" a same yes; fi
  if wanted two-cores; then cached_case "identical 1 GiB, 2 cores" a same no on2; fi
fi
if wanted cached-4g; then
  warm "$work/big1" "$work/big2"
  cached_case "identical 4 GiB" big1 big2 yes
  "$evict" "$work/big1" "$work/big2"
fi
if wanted written-1g; then
  # Written just now, so their pages sit in the small folios a write makes.
  cat "$work/a" >"$work/fresh1"; cat "$work/a" >"$work/fresh2"
  cached_case "identical 1 GiB, just written" fresh1 fresh2 yes
  "$evict" "$work/fresh1" "$work/fresh2"; rm -f "$work/fresh1" "$work/fresh2"
fi
if wanted last-1g; then
  warm "$work/a" "$work/last"
  cached_case "last byte differs 1 GiB" a last yes
fi
if wanted early-cached; then
  warm "$work/a" "$work/first16"
  cached_case "eleven early differences" a first16 yes
fi
if wanted sparse-8g; then
  warm "$work/sparse1" "$work/sparse2"
  cached_case "sparse 8 GiB, last differs" sparse1 sparse2 yes
  "$evict" "$work/sparse1" "$work/sparse2"
fi
if wanted small-holes; then
  warm "$work/holes1" "$work/holes2" "$work/dense1" "$work/dense2"
  dense_peer_case "10,000 small holes" holes1 holes2 dense1 dense2
  "$evict" "$work/holes1" "$work/holes2" "$work/dense1" "$work/dense2"
fi

if wanted cold-16m; then cold_case "cold identical 16 MiB" cold16a cold16b; fi
if wanted cold-64m; then cold_case "cold identical 64 MiB" small1 small2; fi
if wanted cold-256m; then cold_case "cold identical 256 MiB" cold256a cold256b; fi
if wanted cold-1g; then cold_case "cold identical 1 GiB" a same; fi
if wanted cold-4g; then cold_case "cold identical 4 GiB" big1 big2; fi
if wanted cold-early; then cold_case "cold eleven early diffs" a first16; fi
if wanted sparse-64g; then sparse_case "never-read sparse 64 GiB" huge1 huge2; fi
if wanted sparse-64g-last; then sparse_case "never-read 64 GiB, near end" huge1 huge3; fi
if wanted image-16g; then sparse_case "never-read 16 GiB disk image" image1 image2; fi

echo "Load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-30s %11s %10s %10s %10s %10s %10s %10s\n' case compare-report "vs cmp" "vs 2 cat" "vs naive" \
  "vs unmaps" "vs bound" naive
printf '%s\n' "${rows[@]}"
[ ${#spreads[@]} -eq 0 ] || printf '%s\n' "" "${spreads[@]}"
[ ${#dense_rows[@]} -eq 0 ] || printf '%s\n' "" "${dense_rows[@]}"
[ "${#sparse_rows[@]}" -eq 0 ] || { echo; printf '%s\n' "${sparse_rows[@]}"; }

if wanted reflinked; then
  echo
  BENCH_DIR="$base" bash "$root/bench/reflinked-pairs.sh" "$runs"
fi

wanted memory || exit 0
echo
for run in "$report a same" "cmp a same" "$report big1 big2" "$report sparse1 sparse2"; do
  read -r tool one two <<<"$run"
  warm "$work/$one" "$work/$two"
  kib="$(peak_anonymous_kib "$tool" "$work/$one" "$work/$two")"
  faults="$( { /usr/bin/time -f '%R' "$tool" "$work/$one" "$work/$two" >/dev/null; } 2>&1 | tail -1)"
  printf '%-14s %-16s peak anonymous %6d KiB, %7d page faults\n' "$(basename "$tool")" "$one/$two" "$kib" "$faults"
  "$evict" "$work/$one" "$work/$two"
done
