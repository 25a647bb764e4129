#!/usr/bin/env bash
# Fails when a source under src/ includes from a layer that its own layer may not use.
#
#   check-layers.sh [--table <file>] [<source folder>]
#
# The rule is the layer table of README.md (its rows between "<!-- layers:begin -->" and
# "<!-- layers:end -->"): the first column names a layer (folder src/<layer>), the third the
# layers it may include, each in backquotes. Every include of the form "<layer>/..." in a .h or
# .cpp file is checked against the row of the file's own layer; a folder of src/ that has no
# row fails as well. Each forbidden include is reported as "file:line: layer A may not include
# layer B: <the include>".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
table="$root/README.md"
if [ "${1:-}" = "--table" ]; then
    table=$2
    shift 2
fi
src=${1:-$root/src}

[ -f "$table" ] || { echo "layer table not found: $table" >&2; exit 2; }
[ -d "$src" ] || { echo "source folder not found: $src" >&2; exit 2; }

# "layer allowed allowed ..." per row of the table.
rules=$(awk '
    /<!-- layers:begin -->/ { inside = 1; next }
    /<!-- layers:end -->/ { inside = 0 }
    inside && /^\|/ {
        n = split($0, cell, "|")
        if (n < 4 || cell[2] !~ /`/) next
        layer = cell[2]; gsub(/[ `]/, "", layer)
        allowed = cell[4]; gsub(/`/, " ", allowed); gsub(/  +/, " ", allowed)
        print layer " " allowed
    }' "$table")
[ -n "$rules" ] || { echo "no layer rows in $table" >&2; exit 2; }

declare -A may
for layer in $(awk '{ print $1 }' <<<"$rules"); do
    may[$layer]=" $(awk -v l="$layer" '$1 == l { $1 = ""; print }' <<<"$rules") "
done

status=0
for dir in "$src"/*/; do
    layer=$(basename "$dir")
    if [ -z "${may[$layer]+set}" ]; then
        echo "${dir%/}: folder has no row in the layer table" >&2
        status=1
        continue
    fi
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([A-Za-z0-9_]+)\/.*/\1/' <<<"$text")
        # Includes of folders that are no layer (generated headers, say) are not the table's.
        [ -n "${may[$target]+set}" ] || continue
        case "${may[$layer]}" in
        *" $target "*) ;;
        *)
            echo "${file#"$(dirname "$src")"/}:$line: layer $layer may not include layer $target: $text" >&2
            status=1
            ;;
        esac
    done < <(grep -rnE --include='*.h' --include='*.cpp' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$dir" || true)
done
[ $status -eq 0 ] && echo "layering: every include of $src follows the layer table"
exit $status
