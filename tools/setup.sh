#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian 12), only when
# something is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libusb-1.0-0-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev
          libgtest-dev libgmock-dev umockdev libumockdev-dev)
if [ "${NBX_WITH_ARM:-0}" = 1 ]; then
    packages+=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
if [ "$(id -u)" != 0 ]; then
    SUDO="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
