#!/usr/bin/env bash
# The updater's peak memory against a hostile application server: the built updater.exe runs an
# unattended update from the reference server, which answers with a decompression bomb (a
# compressed "compare_files" answer inflating to 1 GiB) or with a 50 MB "get_file" part. Prints
# the updater's peak resident set (VmHWM) once its error is in the boot log, and fails when it
# passes the bound (64 MiB unless given).
#
#   scripts/hostile-memory.sh [BUILD_FOLDER [BOUND_MIB]]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
bound_mib=${2:-64}
updater_exe="$build/src/app/updater.exe"
servintf="$build/tools/democlient/servintf.dll"
refserver="$build/tools/refserver"
for file in "$updater_exe" "$servintf" "$refserver"; do
    [ -f "$file" ] || { echo "hostile-memory: $file was not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-hostile.XXXXXX")
server_pid=""
updater_pid=""
cleanup() {
    for pid in "$updater_pid" "$server_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=wait-for.sh
. "$root/scripts/wait-for.sh"

# Runs one case AID (a folder name) called ANAME, with the server's [distribution] switches
# AHOSTILE; prints the peak.
run_case() {
    local id=$1 name=$2 hostile=$3 case_dir="$work/$1"
    mkdir -p "$case_dir"/{dist,program,config,data,server}
    mkdir -m 700 "$case_dir/runtime"
    cat >"$case_dir/server/refserver.ini" <<EOF2
[server]
port=0
[users]
nobody=
[resources]
description=$root/tools/refserver/demo/resources.xml
update_type=2
[distribution]
folder=$case_dir/dist
$hostile
EOF2
    "$refserver" --config "$case_dir/server/refserver.ini" --log "$case_dir/server/log" \
        >"$case_dir/server/stdout" 2>"$case_dir/server/stderr" &
    server_pid=$!
    wait_for 30 grep -q '^listening on' "$case_dir/server/stdout" ||
        { cat "$case_dir/server/stderr" >&2; exit 1; }
    local port
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$case_dir/server/stdout")
    printf '[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:%s/\n' "$port" \
        >"$case_dir/program/Vyr2Clnt.ini"
    cp "$updater_exe" "$case_dir/program/updater.exe"
    cp "$servintf" "$case_dir/program/servintf.dll"
    head -c 250000 /dev/zero | tr '\0' 'v' >"$case_dir/dist/DemoReports.dll"
    # A root process that has already ended: the updater need not wait for a client.
    true &
    local root_pid=$!
    wait "$root_pid"

    XDG_CONFIG_HOME="$case_dir/config" XDG_DATA_HOME="$case_dir/data" \
        XDG_RUNTIME_DIR="$case_dir/runtime" QT_QPA_PLATFORM=offscreen \
        "$case_dir/program/updater.exe" "/ROOTPROCESS:$root_pid" /UPDATEMODE \
        >"$case_dir/updater.out" 2>&1 &
    updater_pid=$!
    failed() { grep -qs 'exceeds the limit' "$(find "$case_dir/data" -name VyrBoot.log | head -n 1)"; }
    if ! wait_for 120 failed; then
        echo "hostile-memory: $name: no limit error in the boot log" >&2
        find "$case_dir/data" -name VyrBoot.log -exec cat {} + >&2
        exit 1
    fi
    local peak_kib
    peak_kib=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$updater_pid/status")
    kill -TERM "$updater_pid"
    wait "$updater_pid" || true
    updater_pid=""
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=""
    printf '%-28s peak %s MiB (bound %s MiB): %s\n' "$name" \
        "$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$bound_mib" \
        "$(grep -h 'exceeds the limit' "$(find "$case_dir/data" -name VyrBoot.log)" | head -n 1)"
    if [ "$peak_kib" -gt $((bound_mib * 1024)) ]; then
        echo "hostile-memory: $name: the peak passes the bound" >&2
        exit 1
    fi
}

run_case bomb "decompression bomb (1 GiB)" "hostile=bomb
hostile_size=1073741824"
run_case part "oversized part (50 MB)" "hostile=oversized_part
hostile_size=52428800"
