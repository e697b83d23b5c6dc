#!/bin/bash
# The DOCX round trip timed from outside, as whole-process pairs, to set beside what
# docx_roundtrip_bench prints: each process's wall time from the shell, start to end (the
# clock's nanoseconds: /usr/bin/time's hundredths are too coarse for a per-call difference). Two ways, each side in turn, ours first, ROUNDS rounds:
#  - warm: a process of CALLS + 1 round trips less one of a single round trip, over CALLS, the
#    way the benchmark counts a call (interpreter start, imports and the first call left out);
#  - whole: one process of one round trip, start to end, what a user's single command costs
#    (Python's start and python-docx's import in the peer's, the loader in ours).
# Run it pinned, as the benchmark: `taskset -c 12 bench/outside_pairs.sh build/bench`.
#   outside_pairs.sh BENCH_DIR [FILE [EDITS [ROUNDS [CALLS]]]]
set -eu
bench=${1:?usage: outside_pairs.sh BENCH_DIR [FILE [EDITS [ROUNDS [CALLS]]]]}
file=${2:-${TMPDIR:-/tmp}/ovisto-docx-read-bench/python-docx.docx}
edits=${3:-0}
rounds=${4:-3}
calls=${5:-10}
here=$(dirname "$0")
ours="$bench/docx_roundtrip_bench open-save $file $edits"
peer="/usr/bin/python3 $here/docx_peer.py open-save $file $edits"
[ -f "$file" ] || { echo "no $file: run docx_roundtrip_bench once to make it" >&2; exit 1; }

# Wall seconds of one process.
wall() {
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    echo "($t1 - $t0) / 1000000000" | bc -l
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file $file, edits $edits, $rounds rounds, $calls calls a warm process"
wall $ours 1 >/dev/null
wall $peer 1 >/dev/null
warm_ours="" warm_peer="" whole_ours="" whole_peer=""
n=$((calls + 1))
i=0
while [ $i -lt "$rounds" ]; do
    a=$(wall $ours $n); b=$(wall $ours 1)
    c=$(wall $peer $n); d=$(wall $peer 1)
    warm_ours="$warm_ours $(echo "($a - $b) / $calls" | bc -l)"
    warm_peer="$warm_peer $(echo "($c - $d) / $calls" | bc -l)"
    whole_ours="$whole_ours $b"
    whole_peer="$whole_peer $d"
    i=$((i + 1))
done
# min, median and the peer's over ours by medians.
report() {
    python3 - "$1" "$2" "$3" <<'EOF'
import statistics, sys
name, ours, peer = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
pairs = sorted(p / o for o, p in zip(ours, peer) if o > 0)
print("%-6s ours min %7.1f ms median %7.1f ms; python-docx min %7.1f ms median %7.1f ms; %.2fx by min, "
      "%.2fx by median, %.2fx by the median of the pairs"
      % (name, min(ours) * 1e3, statistics.median(ours) * 1e3, min(peer) * 1e3, statistics.median(peer) * 1e3,
         min(peer) / min(ours), statistics.median(peer) / statistics.median(ours), pairs[len(pairs) // 2]))
EOF
}
report warm "$warm_ours" "$warm_peer"
report whole "$whole_ours" "$whole_peer"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
