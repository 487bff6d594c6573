#!/usr/bin/env bash
# Installs the general-purpose compressors that vudo_bench compares vudo
# with, from Debian's packages. Safe to run again: packages that dpkg already
# reports as installed are skipped, and apt is not touched when none is
# missing. Needs root (or sudo).
#
#   bench/install-peers.sh [--profile]
#
# --profile also installs valgrind, which bench/profile.sh runs.
set -euo pipefail

packages=(zlib1g-dev libzstd-dev liblz4-dev libdeflate-dev libbz2-dev liblzma-dev)
for arg in "$@"; do
  case $arg in
    --profile) packages+=(valgrind) ;;
    *) echo "usage: $0 [--profile]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-peers: all present (${packages[*]})"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "install-peers: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-peers: done"
