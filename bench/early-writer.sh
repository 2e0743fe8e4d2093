#!/usr/bin/env bash
# How long a writer waits when it opens a file of a cached identical 1 GiB
# pair 3, 5, 10 or 20 ms after compare-report started comparing it, against
# the same open while naive-scan (which takes no lease) scans the pair, in
# the same loop: on every processor, and on two (taskset -c 0,1) that the
# scan keeps busy, the writer running anywhere. A lease is released the
# moment a writer comes, so the writer should wait no longer than it does
# beside a scan that holds none. Prints, per case, the median and highest
# wait of each and the ratio of the medians.
# Usage: bench/early-writer.sh [RUNS]  (RUNS per delay, 20 by default;
# files go to $BENCH_DIR, by default /var/tmp/comparer-bench, and are
# deleted at the end). COMPARE_REPORT times another build of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-20}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
report="${COMPARE_REPORT:-$root/build/report/compare-report}"
naive="$root/build/bench/naive-scan"
base="${BENCH_DIR:-/var/tmp/comparer-bench}"
mkdir -p "$base"
work="$(mktemp -d "$base/early-XXXXXX")"
trap 'rm -rf "$work"' EXIT

head -c 1G /dev/urandom >"$work/a"
cp "$work/a" "$work/b"
cat "$work/a" "$work/b" >/dev/null
"$report" "$work/a" "$work/b" | grep -q "aucune différence" || { echo "WRONG VERDICT"; exit 1; }
echo "Load before timing: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

python3 - "$runs" "$report" "$naive" "$work/a" "$work/b" <<'PYTHON'
import os, statistics, subprocess, sys, time
runs, report, naive, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]

def wait_of(command, delay):
    """Starts command, opens first for writing delay seconds later: how long the open took."""
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    before = time.perf_counter()
    descriptor = os.open(first, os.O_WRONLY)
    waited = time.perf_counter() - before
    os.close(descriptor)
    program.wait()
    return waited

print(f"{'case':<34} {'compare-report ms':>22} {'naive-scan ms':>18} {'ratio':>8}")
print(f"{'':<34} {'median':>11} {'highest':>10} {'median':>9} {'highest':>8} {'medians':>8}")
for cores in ("every processor", "2 processors, kept busy"):
    runner = [] if cores == "every processor" else ["taskset", "-c", "0,1"]
    for delay_ms in (3, 5, 10, 20):
        ours, theirs = [], []
        # Interleaved, so that the machine's load weighs on both alike.
        for _ in range(runs):
            ours.append(wait_of(runner + [report, first, second], delay_ms / 1000))
            theirs.append(wait_of(runner + [naive, first, second], delay_ms / 1000))
        mine, yard = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
        print(f"{cores + f', {delay_ms} ms in':<34} {mine:>11.3f} {max(ours) * 1000:>10.3f} "
              f"{yard:>9.3f} {max(theirs) * 1000:>8.3f} {mine / yard:>7.2f}x")
PYTHON
echo "Load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
