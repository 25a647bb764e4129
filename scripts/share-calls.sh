#!/usr/bin/env bash
# The file-system calls one updater run makes on the share, in the no-change case of 20000 small
# files, unsigned and with a signed release: bench_share_update under strace, counting the calls
# between the markers of the measured runs that name a path below the share (strace -y gives the
# path of every descriptor). Prints the calls per run and the kinds of call.
#   scripts/share-calls.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bench="$build/bench/bench_share_update"
[ -x "$bench" ] || { echo "share-calls: $bench was not built" >&2; exit 1; }
command -v strace >/dev/null || { echo "share-calls: strace is not installed" >&2; exit 1; }
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

for tool in engine engine+signed; do
    strace -f -qq -y -e trace=%file,%desc,getdents64 -o "$trace" \
        "$bench" --benchmark_filter="^BM_ShareUpdate/small/nochange/${tool//+/\\+}/" >/dev/null
    awk -v tool="$tool" '
        /bench-run-begin/ { on = 1; runs++ }
        /bench-run-end/ { on = 0 }
        on && /\/small\/shareA[\/>"]/ {
            calls++
            name = $2; sub(/\(.*/, "", name); kinds[name]++
        }
        END {
            printf "%-14s %8.0f share calls per run (%d runs):", tool, runs ? calls / runs : 0, runs
            for (k in kinds) printf " %s %.0f", k, kinds[k] / runs
            printf "\n"
        }' "$trace"
done
