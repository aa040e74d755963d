#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian 12), only when
# something is missing: among them dpkg-dev, whose dpkg-buildflags gives a
# release build's hardening flags, and file, with which cpack derives the
# Debian packages' dependencies. With NBX_WITH_ARM=1 also the cross
# compilers, the armhf and arm64 libraries and qemu-user for the ARM builds,
# and lintian, which checks the packages. With
# NBX_WITH_FUZZ=1 also clang and its sanitizer runtimes (the fuzz targets and
# the AddressSanitizer build).
set -euo pipefail

packages=(cmake g++ make ninja-build pkg-config libusb-1.0-0-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev
          dpkg-dev file libgtest-dev libgmock-dev umockdev libumockdev-dev ffmpeg iproute2 aravis-tools)
if [ "${NBX_WITH_FUZZ:-0}" = 1 ]; then
    packages+=(clang libclang-rt-dev)
fi
arches=()
if [ "${NBX_WITH_ARM:-0}" = 1 ]; then
    arches=(armhf arm64)
    packages+=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user lintian)
    for a in "${arches[@]}"; do
        packages+=("libusb-1.0-0-dev:$a" "zlib1g-dev:$a" "libpng-dev:$a" "libjpeg62-turbo-dev:$a"
                   "libgtest-dev:$a" "libstdc++6:$a")
    done
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then
    SUDO="sudo"
fi

update=0
for a in "${arches[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
        $SUDO dpkg --add-architecture "$a"
        update=1
    fi
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $update = 1 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
