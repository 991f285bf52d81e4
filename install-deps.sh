#!/usr/bin/env bash
# Installs, on Debian 12, every package that building, testing and running
# the installer needs. Safe to run again. Run by root, it calls apt-get
# directly (a fresh machine may have no sudo); run by another user, it runs
# itself again through sudo.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing packages needs root, and sudo is not installed." >&2
    echo "Run it as root (for example: su -c ./install-deps.sh), then run the rest as yourself." >&2
    exit 1
  fi
  exec sudo "$0" "$@"
fi
packages=(
  cmake g++ make pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libcurl4-openssl-dev libarchive-dev libminizip-dev zlib1g-dev
  libssl-dev openssl libsqlite3-dev libcrypto++-dev libgtk-3-dev
  xvfb xauth python3 nginx aria2 curl unzip libarchive-tools xorriso attr procps bc time
  clang-format libsystemd-dev lld libfuse3-dev fuse3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
