#!/usr/bin/env bash
# Builds the Debian package of a build, checks it with lintian (no error allowed) and installs it
# into a temporary root with dpkg -x, then runs what it installed: updater.exe --version, and the
# reference server started on its installed demo configuration, asked for the resource
# description, and stopped, and clientupdater-release --help and --version.
#   scripts/check-package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh <build folder>}" && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "check-package: $*" >&2
    exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
package=$(ls "$work"/out/clientupdater_*.deb)
echo "package: $(basename "$package")"

dpkg-deb --field "$package" Package Version Depends
depends=$(dpkg-deb --field "$package" Depends)
for library in libqt6widgets6 libcurl4 libpugixml1v5 libsqlite3-0 qt6-qpa-plugins; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# lintian's errors fail the check; its warnings are printed for the reader.
lintian --tag-display-limit 0 "$package" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors"
fi

root="$work/root"
dpkg -x "$package" "$root"
for file in usr/lib/clientupdater/updater.exe usr/bin/clientupdater-refserver \
    usr/bin/clientupdater-release \
    usr/share/man/man1/updater.exe.1.gz usr/share/man/man1/clientupdater-refserver.1.gz \
    usr/share/man/man1/clientupdater-release.1.gz \
    usr/share/doc/clientupdater/README.md usr/share/doc/clientupdater/copyright \
    usr/share/doc/clientupdater/changelog.gz \
    usr/share/clientupdater/refserver/refserver.ini usr/share/clientupdater/refserver/dist/servintf.dll; do
    [ -e "$root/$file" ] || fail "not installed: /$file"
done

# The update-only service and timer, checked as an instance for the installed folder, which holds
# the program they start; any remark of systemd's fails the check.
units="$root/usr/lib/systemd/system"
instance=$(systemd-escape --path "$root/usr/lib/clientupdater")
mkdir "$work/units"
for kind in service timer; do
    [ -e "$units/clientupdater-update@.$kind" ] || fail "not installed: clientupdater-update@.$kind"
    cp "$units/clientupdater-update@.$kind" "$work/units/clientupdater-update@$instance.$kind"
done
remarks=$(systemd-analyze verify --man=no "$work/units/clientupdater-update@$instance.service" \
    "$work/units/clientupdater-update@$instance.timer" 2>&1) || fail "systemd-analyze: $remarks"
[ -z "$remarks" ] || fail "systemd-analyze: $remarks"
grep -qx "ExecStart=%f/updater.exe --no-start" "$units/clientupdater-update@.service" ||
    fail "the service does not run updater.exe --no-start"
echo "installed units: clientupdater-update@.service, clientupdater-update@.timer verified"

version=$(env -u DISPLAY "$root/usr/lib/clientupdater/updater.exe" --version)
expected="updater.exe $(dpkg-deb --field "$package" Version)"
[ "$version" = "$expected" ] || fail "updater.exe --version printed \"$version\", not \"$expected\""
echo "installed: $version"

# The release manager's command: its help names both commands, its version is the package's,
# and its manual page holds the sections of packaging/clientupdater-release.h2m.
release_help=$("$root/usr/bin/clientupdater-release" --help) ||
    fail "clientupdater-release --help failed"
for part in "clientupdater-release make <folder>" "clientupdater-release verify <folder>" \
    "Exit codes:"; do
    grep -qF -- "$part" <<<"$release_help" || fail "clientupdater-release --help lacks \"$part\""
done
release_version=$("$root/usr/bin/clientupdater-release" --version)
expected="clientupdater-release $(dpkg-deb --field "$package" Version)"
[ "$release_version" = "$expected" ] ||
    fail "clientupdater-release --version printed \"$release_version\", not \"$expected\""
release_man=$(zcat "$root/usr/share/man/man1/clientupdater-release.1.gz")
grep -q '^\.SH "EXIT STATUS"' <<<"$release_man" ||
    fail "the manual page of clientupdater-release has no EXIT STATUS section"
echo "installed: $release_version"

# The installed server finds its installed demo configuration by itself.
"$root/usr/bin/clientupdater-refserver" --port 0 >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/server.out" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; fail "the server ended"; }
    sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || fail "the installed server did not start: $(cat "$work/server.err")"
answer=$(curl -s --max-time 10 -d 'method=get_metadata&sessionid=0&provider_name=DEMO' \
    "http://127.0.0.1:$port/" || true)
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not end cleanly on SIGTERM"
server_pid=""
[ -n "$answer" ] || fail "the installed server gave no answer"
grep -q 'get_metadata' "$work/server.out" ||
    fail "the installed server logged no request: $(cat "$work/server.out")"
echo "installed server: started on port $port, answered, stopped"
