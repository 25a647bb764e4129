#!/bin/sh
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, runs each for SECONDS (default 60) and merges what
# it found into its committed corpus fuzz/corpus/<target>, which the normal build's CTest
# replays.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#
# Findings (crash-*, leak-*, timeout-* files) are left in build-fuzz/findings/<target>.
set -eu

cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"FuzzXml FuzzServerAnswer FuzzPayload FuzzArrayText FuzzDataAnswers FuzzDateText FuzzIniText FuzzVersionResource FuzzServerFileAnswer FuzzConnectionSettings FuzzReleaseManifest"}

launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launcher \
  -DUPDATER_FUZZ=ON -DUPDATER_SANITIZE=ON -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-fuzz --parallel 2 --target $targets

for target in $targets; do
  corpus=fuzz/corpus/$target
  work=build-fuzz/work/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$work" "$findings"
  echo "== $target: $seconds s"
  status=0
  QT_QPA_PLATFORM=offscreen build-fuzz/fuzz/$target -max_total_time="$seconds" \
    -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$corpus" 2>&1 | grep -E "^(#[0-9]+.*(DONE|pulse)|stat::|==[0-9]+==ERROR|SUMMARY)" || status=$?
  # Only inputs that add coverage go into the committed corpus.
  QT_QPA_PLATFORM=offscreen build-fuzz/fuzz/$target -merge=1 "$corpus" "$work" >/dev/null 2>&1
  echo "== $target: $(ls "$corpus" | wc -l) corpus files, findings: $(ls "$findings" | wc -l)"
done
