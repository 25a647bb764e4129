#!/usr/bin/env bash
# Runs the worked examples of docs/ADMIN.md as they are printed there: every ```sh block that
# follows a line "<!-- example: <name> -->", each in a new bash from the source folder, with
# BUILD set to the build folder and without a display. Fails when an example fails.
#
#   scripts/admin-examples.sh [--build-dir <folder>]      (default: build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
if [ $# -ge 2 ] && [ "$1" = "--build-dir" ]; then
    build=$(cd "$2" && pwd)
elif [ $# -ne 0 ]; then
    echo "usage: scripts/admin-examples.sh [--build-dir <folder>]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/admin-examples.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Splits the guide into one file per example.
awk -v out="$scratch" '
    /^<!-- example: [a-z0-9-]+ -->$/ { name = $3; next }
    name != "" && /^```sh$/ { file = out "/" name ".sh"; next }
    file != "" && /^```$/ { close(file); file = ""; name = ""; next }
    file != "" { print > file }
' "$root/docs/ADMIN.md"

examples=("$scratch"/*.sh)
[ -e "${examples[0]}" ] || { echo "admin-examples: no example found" >&2; exit 1; }
failed=0
for example in "${examples[@]}"; do
    name=$(basename "$example" .sh)
    echo "== $name"
    # As an administrator's shell: no display, no platform chosen; the examples' temporary
    # folders go below the scratch folder.
    if (cd "$root" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM BUILD="$build" \
        TMPDIR="$scratch" bash -euo pipefail "$example"); then
        echo "== $name: ok"
    else
        echo "== $name: FAILED" >&2
        failed=1
    fi
done
exit $failed
