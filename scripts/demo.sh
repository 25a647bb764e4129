#!/usr/bin/env bash
# The main job on the embedded demo: an unattended update of an outdated client installation,
# driven by the reference application server, as the client starts it. By default the files come
# from a shared folder (update kind 1); with --server the server hands them out itself (update
# kind 2): "compare_files" with the client's inventory, then "get_file" in parts of 100000 bytes.
#
#   scripts/demo.sh [--server | --corba] [--signed] [--keep] [--build-dir <folder>]
#
# --signed plays a signed release: a minisign key is made, the distribution is signed with
# clientupdater-release (its manifest ClientRelease.sha256 and signature beside its files), the
# desktop trusts the key through a trust file of its own (CLIENTUPDATER_TRUST_FILE), and the
# demo ends with exit code 1 unless the updater accepted the release and installed it with its
# manifest, which minisign then verifies in the program folder.
#
# --corba is --server over IIOP: the settings say "ServerMode=CORBA" with the server's CORBA
# front-end in "[CORBA] Server", the installation and the distribution carry the stand-in
# "servintf.dll" that talks CORBA, and every request in the server's log shows "via=corba".
#
# On a fresh Debian 12 machine it installs what is missing and builds the programs it needs
# (into build/, as scripts/test.sh does); --build-dir takes the programs already built in another
# build folder as they are, installing and building nothing. Then, in a new temporary folder:
#   share/    the distribution: MainController.exe 5.2, servintf.dll, Vyr2Clnt.ini, a new library
#             (with --server it is server/dist/, the server's own distribution folder)
#   program/  the outdated installation: updater.exe, MainController.exe 5.1, the same
#             servintf.dll and Vyr2Clnt.ini, and a library the distribution no longer has
#   server/   the reference server's configuration (the demo one, with update kind 1 and the
#             share, or with --server update kind 2 and no share) and its request log
# It starts the reference server on a free loopback port, starts the demo client, which starts
# "updater.exe" with "/ROOTPROCESS:<its pid>", "/UPDATEMODE" (and "/UPDATESHAREPATH:" with the
# share, without --server) and ends three seconds later; the updater waits for it, updates the
# folder and starts the client again with "/AFTERUPDATE". Then it shows what changed in the
# program folder, the client's runs, the boot log and the server's request log (with --server:
# "compare_files" and every "get_file" with its offset). It ends with exit code 1 when the client
# did not come back or the program folder does not hold the distribution afterwards. The user's
# own settings, logs and locks are not touched: the runs get their own XDG folders inside the
# temporary folder, which is removed at the end unless --keep is given. Without DISPLAY the
# windows go to Qt's offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
    echo "usage: scripts/demo.sh [--server | --corba] [--signed] [--keep] [--build-dir <folder>]" >&2
    exit 2
}

from_server=false
corba=false
signed=false
keep=false
build=""
while [ $# -gt 0 ]; do
    case "$1" in
    --server) from_server=true ;;
    --corba)
        from_server=true
        corba=true
        ;;
    --keep) keep=true ;;
    --signed) signed=true ;;
    --build-dir)
        [ $# -ge 2 ] || usage
        build=$(cd "$2" && pwd)
        shift
        ;;
    *) usage ;;
    esac
    shift
done

# --- build what is missing ------------------------------------------------------------------
if [ -z "$build" ]; then
    build="$root/build"
    "$root/scripts/install-deps.sh"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$build" --parallel "$(nproc)" --target updater demo_distribution corba_servintf \
        clientupdater_release
fi

updater_exe="$build/src/app/updater.exe"
client_old="$build/tools/democlient/5.1.0.0/MainController.exe"
client_new="$build/tools/democlient/5.2.0.0/MainController.exe"
servintf="$build/tools/democlient/servintf.dll"
if $corba; then
    servintf="$build/tools/servintf/corba/servintf.dll"
fi
refserver="$build/tools/refserver"
release_tool="$build/tools/clientupdater-release"
for file in "$updater_exe" "$client_old" "$client_new" "$servintf" "$refserver" "$release_tool"; do
    [ -f "$file" ] || { echo "demo: $file was not built" >&2; exit 1; }
done

# --- the work folder and the clean-up -------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-demo.XXXXXX")
server_pid=""
updater_pid=""
cleanup() {
    # An updater still running (the demo was interrupted) ends with the session-end signal.
    if [ -n "$updater_pid" ] && kill -0 "$updater_pid" 2>/dev/null; then
        kill -TERM "$updater_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if $keep; then
        echo "demo: the work folder stays: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

program="$work/program"
records="$work/clients.jsonl"
if $from_server; then
    update_kind=2
    distribution="$work/server/dist"
    share=""
else
    update_kind=1
    distribution="$work/share"
    share="$distribution"
fi
mkdir -p "$distribution" "$program" "$work/server" "$work/config" "$work/data"
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
# Signing is this demo's choice alone: a trust file of the machine does not count here.
export CLIENTUPDATER_TRUST_FILE="$work/trust/trusted-keys"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi

# shellcheck source=wait-for.sh
. "$root/scripts/wait-for.sh"

# --- the reference application server -------------------------------------------------------
# Starts the server on the demo configuration (its files, not its own distribution folder) with
# update kind AKIND, the shared folder ASHARE (may be empty) and the distribution folder
# ADISTRIBUTION, and sets port to the port it listens on.
start_server() {
    local kind=$1 share_folder=$2 dist=$3 config="$work/server/refserver.ini"
    find "$root/tools/refserver/demo" -maxdepth 1 -type f -exec cp -t "$work/server/" {} +
    sed -i -e 's|^port=.*|port=0|' -e "s|^update_type=.*|update_type=$kind|" \
        -e "s|^share_folder=.*|share_folder=$share_folder|" -e "s|^folder=.*|folder=$dist|" \
        "$config"
    local corba_options=()
    if $corba; then
        corba_options=(--corba-port 0)
    fi
    "$refserver" --config "$config" --log "$work/server/refserver.log" "${corba_options[@]}" \
        >"$work/server/stdout" 2>"$work/server/stderr" &
    server_pid=$!
    if ! wait_for 30 server_listening; then
        echo "demo: the reference server did not start:" >&2
        cat "$work/server/stderr" >&2
        exit 1
    fi
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server/stdout" | head -n 1)
    corba_port=$(sed -n 's/^corba listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' \
        "$work/server/stdout" | head -n 1)
}
server_listening() { grep -q '^listening on 127\.0\.0\.1:' "$work/server/stdout"; }

# --- the distribution and the outdated installation -----------------------------------------
# The distribution in AFOLDER, its settings pointing at the server on APORT.
lay_out_distribution() {
    local folder=$1 server_port=$2
    if $corba; then
        cat >"$folder/Vyr2Clnt.ini" <<EOF
[SERVER]
ServerMode=CORBA
[CORBA]
Server=127.0.0.1:$corba_port
EOF
    else
        cat >"$folder/Vyr2Clnt.ini" <<EOF
[SERVER]
ServerMode=HTTP
[HTTP]
URL=http://127.0.0.1:$server_port/
EOF
    fi
    cp -p "$servintf" "$folder/servintf.dll"
    cp -p "$client_new" "$folder/MainController.exe"
    printf 'Отчёты демонстрационного клиента, версия 5.2\n' >"$folder/DemoReports.dll"
}

# The outdated installation in AFOLDER, with the settings and library of the distribution ADIST.
lay_out_installation() {
    local folder=$1 dist=$2
    cp -p "$updater_exe" "$folder/updater.exe"
    cp -p "$client_old" "$folder/MainController.exe"
    cp -p "$dist/servintf.dll" "$dist/Vyr2Clnt.ini" "$folder/"
    printf 'Устаревшая библиотека версии 5.1\n' >"$folder/LegacyReports.dll"
    touch -d '2 days ago' "$folder/MainController.exe" "$folder/LegacyReports.dll"
}

# One line per file of AFOLDER: name, size, mode and the start of its SHA-256.
manifest() {
    (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r name; do
        printf '%-22s %9s bytes  %s  sha256 %.16s\n' "$name" "$(stat -c %s "$name")" \
            "$(stat -c %A "$name")" "$(sha256sum "$name" | cut -d ' ' -f 1)"
    done)
}

# The contents of AFOLDER, one line per file (name and SHA-256), without the updater itself,
# which an update never replaces.
contents() {
    (cd "$1" && find . -type f ! -name updater.exe -printf '%P\n' | LC_ALL=C sort |
        while read -r name; do
            printf '%s %s\n' "$name" "$(sha256sum "$name" | cut -d ' ' -f 1)"
        done)
}

start_server "$update_kind" "$share" "$distribution"
lay_out_distribution "$distribution" "$port"
lay_out_installation "$program" "$distribution"
if $signed; then
    # The release manager's side: a key, and the distribution signed as release 1 of "stable".
    mkdir -p "$work/keys" "$work/trust"
    minisign -G -W -p "$work/keys/release.pub" -s "$work/keys/release.key" >/dev/null
    "$release_tool" make "$distribution" --key "$work/keys/release.key" --sequence 1 \
        --expires +30d --channel stable >/dev/null
    # The desktop's side: the public key in its trust file.
    install -m 644 "$work/keys/release.pub" "$CLIENTUPDATER_TRUST_FILE"
fi
manifest "$program" >"$work/before.txt"

# --- the run --------------------------------------------------------------------------------
if $corba; then
    echo "== reference server on 127.0.0.1:$port, CORBA front-end on 127.0.0.1:$corba_port:" \
        "update kind 2 over IIOP (compare_files and get_file over $distribution)"
elif $from_server; then
    echo "== reference server on 127.0.0.1:$port: update kind 2 (from the server: compare_files" \
        "and get_file over $distribution)"
else
    echo "== reference server on 127.0.0.1:$port: update kind 1 (shared folder $share)"
fi
echo "== the program folder before the update:"
sed 's/^/   /' "$work/before.txt"
echo "== starting the outdated client; it starts the updater and ends after 3 seconds"
# Without a share the client names no folder and the updater takes the server's update kind.
DEMOCLIENT_RECORD="$records" DEMOCLIENT_UPDATE=3 DEMOCLIENT_SHARE="$share" \
    "$program/MainController.exe"

restarted() { grep -q '"/AFTERUPDATE"' "$records" 2>/dev/null; }
updater_pid=$(sed -n 's/.*"event":"updater".*"updater_pid":\([0-9]*\).*/\1/p' "$records" | head -n 1)
# Ended, or a zombie that nobody reaps (the updater outlives the client that started it).
updater_ended() {
    [ -z "$updater_pid" ] || [ ! -e "/proc/$updater_pid" ] ||
        [ "$(sed 's/.*) //' "/proc/$updater_pid/stat" 2>/dev/null | cut -d ' ' -f 1)" = Z ]
}
status=0
if ! wait_for 180 restarted || ! wait_for 60 updater_ended; then
    echo "demo: the updater did not restart the client in time (an error box may be open; see the boot log below)" >&2
    status=1
fi

# --- what it shows --------------------------------------------------------------------------
manifest "$program" >"$work/after.txt"
echo "== what changed in the program folder (- before, + after):"
diff -u --label before --label after "$work/before.txt" "$work/after.txt" | tail -n +3 |
    sed 's/^/   /' || true
echo "== the client's runs (MainController.exe records):"
sed 's/^/   /' "$records"
echo "== the boot log ($XDG_DATA_HOME/ClientUpdater/ClientLog/VyrBoot.log):"
sed 's/^\xEF\xBB\xBF//; s/\r$//; s/^/   /' "$XDG_DATA_HOME/ClientUpdater/ClientLog/VyrBoot.log" 2>/dev/null ||
    echo "   (no boot log)"
echo "== requests to the reference server:"
sed 's/^/   /' "$work/server/refserver.log"

if $signed; then
    echo "== the release check:"
    grep -E 'Release check' "$XDG_DATA_HOME/ClientUpdater/ClientLog/VyrBoot.log" | sed 's/^/   /' || true
    if ! grep -q '"signed": true' "$XDG_STATE_HOME/ClientUpdater/LastRun.json" 2>/dev/null ||
        ! minisign -V -q -p "$work/keys/release.pub" -m "$program/ClientRelease.sha256"; then
        echo "demo: the signed release was not accepted and installed with its manifest" >&2
        status=1
    fi
fi

if $corba && grep -v -q ' via=corba ' "$work/server/refserver.log"; then
    echo "demo: a request reached the server other than through its CORBA front-end" >&2
    status=1
fi

# A client that comes back says nothing about the update: the updater starts it after a failed
# update too. The folder must hold the distribution now.
if ! diff -q <(contents "$distribution") <(contents "$program") >/dev/null; then
    echo "demo: the program folder does not hold the distribution after the update:" >&2
    diff -u --label distribution --label program <(contents "$distribution") \
        <(contents "$program") | tail -n +3 | sed 's/^/   /' >&2 || true
    status=1
fi
exit $status
