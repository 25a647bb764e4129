#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; only missing ones
# are fetched. Needs root (or sudo).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format gzip binutils
    qt6-base-dev libxcb1-dev libpugixml-dev zlib1g-dev libcurl4-openssl-dev libsqlite3-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    libomniorb4-dev omniidl
    fonts-dejavu-core tinyproxy-bin rsync xvfb xdotool strace
    dpkg-dev file help2man lintian qt6-qpa-plugins curl libssl-dev openssl systemd minisign
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
