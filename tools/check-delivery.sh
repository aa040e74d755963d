#!/usr/bin/env bash
# Checks what the library delivers, from build trees already built (the ones
# tools/run-tests.sh makes):
#
#   tools/check-delivery.sh install <native release tree>
#     installs into a temporary prefix and checks its files, links and SONAME;
#     builds examples/ out of tree against that prefix twice, by the CMake
#     package and by pkg-config, and runs both demos against a simulated
#     camera.
#   tools/check-delivery.sh packages <tree>:<Debian architecture>...
#     makes each tree's Debian packages with cpack and checks with dpkg-deb
#     their architecture, dependencies and contents, and the library in them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
begin=$(date +%s)

fail() {
    echo "check-delivery: FAILED: $*" >&2
    exit 1
}

version=$(sed -n 's/^project(NBXCameraSDK VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
soname=libNBXCameraSDK.so.${version%%.*}
vendor=$(sed -n 's/.*kVendorId = 0x\([0-9A-Fa-f]*\);.*/\1/p' src/LibUsbCameraFactory.h | tr A-F a-f)
[ -n "$vendor" ] || fail "no USB vendor id in src/LibUsbCameraFactory.h"
runtime_package=libnbxcamerasdk${version%%.*}
dev_package=libnbxcamerasdk-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expected_files <libdir> runtime|development|all: the files (and links) a
# component installs, relative to the prefix.
expected_files() {
    local libdir=$1 part=$2 cmake=$1/cmake/NBXCameraSDK
    if [ "$part" != development ]; then
        printf '%s\n' "$libdir/libNBXCameraSDK.so.$version" "$libdir/$soname" \
            lib/udev/rules.d/60-nbxcamerasdk.rules
    fi
    if [ "$part" != runtime ]; then
        printf '%s\n' include/NBXCameraSDK.h "$libdir/libNBXCameraSDK.so" \
            "$libdir/pkgconfig/NBXCameraSDK.pc" "$cmake/NBXCameraSDKConfig.cmake" \
            "$cmake/NBXCameraSDKConfigVersion.cmake" "$cmake/NBXCameraSDKTargets.cmake" \
            "$cmake/NBXCameraSDKTargets-release.cmake"
    fi
}

# same_files <what> <expected list> <actual list>
same_files() {
    if ! diff <(sort <<<"$2") <(sort <<<"$3") >"$work/diff"; then
        sed 's/^</  missing:/; s/^>/  unexpected:/' "$work/diff" | grep -E '^  (missing|unexpected)' >&2
        fail "$1 does not hold the expected files"
    fi
}

# matches <text> <extended regular expression>
matches() {
    grep -Eq -- "$2" <<<"$1"
}

# check_tree <prefix dir> <libdir> <Debian architecture>: the installed files
# of both components under one prefix.
check_tree() {
    local dir=$1 libdir=$2 arch=$3 machine flags="" header
    same_files "$dir" "$(expected_files "$libdir" all)" \
        "$(cd "$dir" && find . -mindepth 1 ! -type d | sed 's|^\./||')"
    local lib=$dir/$libdir
    [ "$(readlink "$lib/$soname")" = "libNBXCameraSDK.so.$version" ] || fail "$lib/$soname does not point to libNBXCameraSDK.so.$version"
    [ "$(readlink "$lib/libNBXCameraSDK.so")" = "$soname" ] || fail "$lib/libNBXCameraSDK.so does not point to $soname"
    matches "$(readelf -d "$lib/libNBXCameraSDK.so.$version")" "\(SONAME\) +Library soname: \[$soname\]$" ||
        fail "the SONAME of $lib/libNBXCameraSDK.so.$version is not $soname"
    case $arch in
        amd64) machine="Advanced Micro Devices X86-64" ;;
        arm64) machine="AArch64" ;;
        armhf) machine="ARM"; flags="hard-float ABI" ;;
        *) fail "no ELF machine known for architecture $arch" ;;
    esac
    header=$(readelf -h "$lib/libNBXCameraSDK.so.$version")
    matches "$header" "Machine: +$machine$" || fail "$lib: not built for $arch"
    [ -z "$flags" ] || matches "$header" "Flags:.*$flags" || fail "$lib: not $flags"
    grep -Eq "^SUBSYSTEM==\"usb\", .*ATTR\{idVendor\}==\"$vendor\", GROUP=\"plugdev\", MODE=\"0660\"$" \
        "$dir/lib/udev/rules.d/60-nbxcamerasdk.rules" || fail "the udev rule does not give vendor $vendor to group plugdev"
    cmp -s "$dir/include/NBXCameraSDK.h" NBXCameraSDK/NBXCameraSDK.h || fail "the installed header is not the public header"
}

# run_demo <tree> <demo> <prefix> <libdir>: the demo, linked against the
# installed library, against a simulated camera.
run_demo() {
    local tree=$1 demo=$2 prefix=$3 libdir=$4 out
    matches "$(readelf -d "$demo")" "\(NEEDED\) +Shared library: \[$soname\]" || fail "$demo does not need $soname"
    matches "$(ldd "$demo")" "$soname => $prefix/$libdir/$soname " || fail "$demo does not load the installed $soname"
    out=$(mktemp -d -p "$work")
    (cd "$out" && "$tree/tests/sim/nbx-simcam" --camera main-road -- "$demo" 5) >"$out/log" 2>&1 ||
        { cat "$out/log"; fail "$demo failed against the simulated camera"; }
    grep -qx "libNBXCameraSDK v$version" "$out/log" || { cat "$out/log"; fail "$demo: no version line v$version"; }
    grep -qx "1 camera(s) found" "$out/log" || { cat "$out/log"; fail "$demo found no camera"; }
    grep -Eq '^[1-9][0-9]* of 5 frames received' "$out/log" || { cat "$out/log"; fail "$demo received no frame"; }
    [ "$(head -c 8 "$out/nbx-demo.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$demo wrote no PNG file"
    echo "$demo: $(grep -E '^[0-9]+ of 5 frames' "$out/log")"
}

check_install() {
    local tree=$1 prefix=$work/prefix libdir pcdir
    [ -f "$tree/CMakeCache.txt" ] || fail "$tree is not a build tree"
    libdir=lib/$(sed -n 's/^ *set(CMAKE_LIBRARY_ARCHITECTURE "\(.*\)")$/\1/p' "$tree"/CMakeFiles/[0-9]*/CMakeCCompiler.cmake)
    [ "$libdir" != lib/ ] || fail "no multiarch folder known for $tree"
    echo "=== delivery: install $tree into a temporary prefix"
    cmake --install "$tree" --prefix "$prefix" >/dev/null
    check_tree "$prefix" "$libdir" "$(dpkg --print-architecture)"

    pcdir=$prefix/$libdir/pkgconfig
    [ "$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion NBXCameraSDK)" = "$version" ] || fail "pkg-config gives no version $version"
    [ "$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=prefix NBXCameraSDK)" = "$prefix" ] || fail "pkg-config gives another prefix"

    echo "=== delivery: examples/ out of tree, by find_package and by pkg-config"
    cmake -S "$root/examples" -B "$work/by-cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    grep -qx "NBXCameraSDK_DIR:PATH=$prefix/$libdir/cmake/NBXCameraSDK" "$work/by-cmake/CMakeCache.txt" ||
        fail "find_package did not take the installed CMake package"
    cmake --build "$work/by-cmake" -j3 >/dev/null
    PKG_CONFIG_PATH=$pcdir cmake -S "$root/examples" -B "$work/by-pkgconfig" -DCMAKE_BUILD_TYPE=Release \
        -DNBX_EXAMPLES_PKGCONFIG=ON >/dev/null
    cmake --build "$work/by-pkgconfig" -j3 >/dev/null

    echo "=== delivery: both demos against a simulated camera"
    run_demo "$tree" "$work/by-cmake/nbx-demo" "$prefix" "$libdir"
    run_demo "$tree" "$work/by-pkgconfig/nbx-demo" "$prefix" "$libdir"
}

check_packages() {
    local item tree arch out libdir runtime dev depends names p deb
    for item in "$@"; do
        tree=${item%:*}
        arch=${item##*:}
        [ -f "$tree/CPackConfig.cmake" ] || fail "$tree is not a configured build tree"
        echo "=== delivery: Debian packages of $tree ($arch)"
        out=$work/packages-$arch
        (cd "$tree" && cpack -G DEB -B "$out") >"$work/cpack-$arch.log" 2>&1 ||
            { cat "$work/cpack-$arch.log"; fail "cpack failed in $tree"; }
        runtime=$out/${runtime_package}_${version}_$arch.deb
        dev=$out/${dev_package}_${version}_$arch.deb
        [ -f "$runtime" ] && [ -f "$dev" ] || { ls "$out"; fail "cpack made no $arch packages $runtime_package and $dev_package"; }
        libdir=lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) || fail "no multiarch folder known for $arch"

        for deb in "$runtime" "$dev"; do
            [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture $(dpkg-deb -f "$deb" Architecture), not $arch"
            [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
        done
        same_files "$runtime" "$(expected_files "$libdir" runtime | sed 's|^|usr/|')" \
            "$(dpkg-deb -c "$runtime" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')"
        same_files "$dev" "$(expected_files "$libdir" development | sed 's|^|usr/|')" \
            "$(dpkg-deb -c "$dev" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')"

        # Derived from the library by dpkg-shlibdeps for this architecture.
        depends=$(dpkg-deb -f "$runtime" Depends)
        names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
        for p in libc6 libstdc++6 libusb-1.0-0 zlib1g libpng16-16 libjpeg62-turbo; do
            grep -qxF "$p" <<<"$names" || fail "$runtime: no dependency on $p (Depends: $depends)"
        done
        [ "$(dpkg-deb -I "$runtime" shlibs)" = "libNBXCameraSDK ${version%%.*} $runtime_package (>= $version)" ] ||
            fail "$runtime: no shlibs entry for $soname"
        [ "$(dpkg-deb -f "$dev" Depends)" = "$runtime_package (= $version)" ] ||
            fail "$dev does not depend on $runtime_package (= $version) alone"

        # Both packages unpacked together: the same tree as an install to /usr.
        dpkg-deb -x "$runtime" "$out/root"
        dpkg-deb -x "$dev" "$out/root"
        check_tree "$out/root/usr" "$libdir" "$arch"
        grep -qx 'prefix=/usr' "$out/root/usr/$libdir/pkgconfig/NBXCameraSDK.pc" || fail "$dev: the pkg-config file's prefix is not /usr"
        echo "$runtime_package, $dev_package $version $arch: Depends: $depends"
    done
}

mode=${1:-}
case $mode in
    install) [ $# = 2 ] || fail "usage: $0 install <release tree>"; check_install "$(realpath "$2")" ;;
    packages) [ $# -ge 2 ] || fail "usage: $0 packages <tree>:<arch>..."; shift; check_packages "$@" ;;
    *) fail "usage: $0 install <release tree> | packages <tree>:<arch>..." ;;
esac
echo "=== delivery: $mode checked in $(( $(date +%s) - begin )) s"
