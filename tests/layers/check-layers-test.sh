#!/usr/bin/env bash
# The layer check on small source trees of its own: a tree that keeps the rule passes, and each
# kind of breach fails with the file, the line and the forbidden edge named.
#
#   check-layers-test.sh <check-layers.sh>
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/table.md" <<'TABLE'
<!-- layers:begin -->
| layer | library | may include | what it holds |
|---|---|---|---|
| `base` | `cu_base` | `base` | bottom |
| `runtime` | `cu_runtime` | `base` `runtime` | middle |
| `ui` | `cu_ui` | `base` `runtime` `ui` | top |
<!-- layers:end -->
TABLE

# A tree where every layer includes only what its row allows, a folder that is no layer
# ("gen/") included as well.
make_clean_tree() {
    local tree=$1
    mkdir -p "$tree/base" "$tree/runtime" "$tree/ui"
    printf '#pragma once\n#include <QString>\n' >"$tree/base/Value.h"
    printf '#include "base/Value.h"\n#include "runtime/Log.h"\n#include "gen/Stub.h"\n' \
        >"$tree/runtime/Log.cpp"
    printf '#pragma once\n#include "base/Value.h"\n' >"$tree/runtime/Log.h"
    printf '#include "runtime/Log.h"\n#include "base/Value.h"\n#include "ui/Box.h"\n' \
        >"$tree/ui/Box.cpp"
    printf '#pragma once\n' >"$tree/ui/Box.h"
}

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# Runs the check on a tree; expects its exit code and, on failure, the given report lines.
expect() {
    local name=$1 tree=$2 code=$3
    shift 3
    local out rc=0
    out=$("$check" --table "$work/table.md" "$tree" 2>&1) || rc=$?
    [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, expected $code; output: $out"
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$out" || fail "$name: no line \"$line\" in: $out"
    done
    if [ "$code" -ne 0 ]; then
        local reported
        reported=$(grep -c 'may not include\|has no row' <<<"$out" || true)
        [ "$reported" -eq "$#" ] || fail "$name: $reported breaches reported, expected $#: $out"
    fi
}

make_clean_tree "$work/clean/src"
expect "rule kept" "$work/clean/src" 0

make_clean_tree "$work/upward/src"
printf '#include "base/Value.h"\n\n#include "ui/Box.h"\n' >"$work/upward/src/runtime/Up.cpp"
printf '#pragma once\n  #  include "runtime/Log.h"\n' >"$work/upward/src/base/Value.h"
expect "includes that run up" "$work/upward/src" 1 \
    'src/runtime/Up.cpp:3: layer runtime may not include layer ui: #include "ui/Box.h"' \
    'src/base/Value.h:2: layer base may not include layer runtime:   #  include "runtime/Log.h"'

make_clean_tree "$work/unlisted/src"
mkdir -p "$work/unlisted/src/extra"
printf '#include "base/Value.h"\n' >"$work/unlisted/src/extra/Extra.cpp"
expect "folder without a row" "$work/unlisted/src" 1 \
    "$work/unlisted/src/extra: folder has no row in the layer table"

if [ $failures -ne 0 ]; then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "layer check cases: all passed"
