#!/usr/bin/env bash
# Checks what the library delivers, from build trees already built (the ones
# tools/run-tests.sh makes):
#
#   tools/check-delivery.sh install <native release tree>
#     installs into a temporary prefix, given as a relative path, and checks
#     its files, links, SONAME, hardening and pkg-config prefix; builds
#     examples/ out of tree against that prefix twice, by the CMake package
#     and by pkg-config, and runs both demos against a simulated camera; and
#     checks that the README's Install section names what a new user needs,
#     and runs its lines for a program of one's own (compiled by pkg-config,
#     run by LD_LIBRARY_PATH, alone and against a simulated camera).
#   tools/check-delivery.sh packages <tree>:<Debian architecture>...
#     makes each tree's Debian packages with cpack and checks with dpkg-deb
#     their control fields, dependencies, contents and documentation, the
#     stripped library and its debug symbols; installs the packages of all
#     the architectures side by side into a scratch dpkg root; runs lintian
#     on every package; and checks that the maintainer is set at configure
#     time.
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
# The product ids the library takes, one a line.
products=$(sed -n 's/.*kProductIds\[[0-9]*\] = {\(.*\)};.*/\1/p' src/LibUsbCameraFactory.h |
    tr -d ' ' | tr , '\n' | sed 's/^0[xX]//' | tr A-F a-f | sort)
[ -n "$products" ] || fail "no USB product ids in src/LibUsbCameraFactory.h"
runtime_package=libnbxcamerasdk${version%%.*}
dev_package=libnbxcamerasdk-dev
rule=lib/udev/rules.d/60-$runtime_package.rules
# Informational tags lintian gives for the library's own messages, kept word
# for word as callers may match them: "Unknow media type", "Sensor Unknow",
# "avilib - Unkown Error".
lintian_allowed=(
    "spelling-error-in-binary Unknow Unknown"
    "spelling-error-in-binary Unkown Unknown"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expected_files <libdir> runtime|development|all: the files (and links) a
# component installs, relative to the prefix.
expected_files() {
    local libdir=$1 part=$2 cmake=$1/cmake/NBXCameraSDK
    if [ "$part" != development ]; then
        printf '%s\n' "$libdir/libNBXCameraSDK.so.$version" "$libdir/$soname" "$rule"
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

# check_udev_rule <file>: each rule gives one product of the vendor, and
# only those the library takes, to the local desktop user (uaccess) and to
# group plugdev.
check_udev_rule() {
    local file=$1 line taken=""
    while IFS= read -r line; do
        case $line in '#'* | '') continue ;; esac
        [[ $line =~ ^SUBSYSTEM==\"usb\",\ ENV\{DEVTYPE\}==\"usb_device\",\ ATTR\{idVendor\}==\"$vendor\",\ ATTR\{idProduct\}==\"([0-9a-f]{4})\",\ TAG\+=\"uaccess\",\ GROUP=\"plugdev\",\ MODE=\"0660\"$ ]] ||
            fail "$file: not a rule giving a product of vendor $vendor to the desktop user and group plugdev: $line"
        taken+="${BASH_REMATCH[1]}"$'\n'
    done <"$file"
    [ "$(sort <<<"${taken%$'\n'}")" = "$products" ] ||
        fail "$file: products $(echo $taken) instead of the library's $(echo $products)"
}

# check_hardened <library>: built with Debian's hardening flags.
check_hardened() {
    local lib=$1
    matches "$(readelf -d "$lib")" "\(FLAGS\) +.*BIND_NOW" || fail "$lib: not linked with -z now"
    matches "$(readelf -lW "$lib")" "GNU_RELRO" || fail "$lib: not linked with -z relro"
    local syms
    syms=$(readelf --dyn-syms -W "$lib")
    matches "$syms" " UND __stack_chk_fail(@|$)" || fail "$lib: no stack protector"
    matches "$syms" " UND __[a-z]+_chk(@|$)" || fail "$lib: not built with _FORTIFY_SOURCE"
}

# check_tree <prefix dir> <libdir> <Debian architecture> [other file...]: the
# installed files of both components under one prefix (and the others named).
check_tree() {
    local dir=$1 libdir=$2 arch=$3 machine flags="" header
    shift 3
    same_files "$dir" "$(expected_files "$libdir" all; [ $# = 0 ] || printf '%s\n' "$@")" \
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
    check_udev_rule "$dir/$rule"
    check_hardened "$lib/libNBXCameraSDK.so.$version"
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
    local tree=$1 prefix=$work/nbx libdir pcdir
    [ -f "$tree/CMakeCache.txt" ] || fail "$tree is not a build tree"
    libdir=lib/$(sed -n 's/^ *set(CMAKE_LIBRARY_ARCHITECTURE "\(.*\)")$/\1/p' "$tree"/CMakeFiles/[0-9]*/CMakeCCompiler.cmake)
    [ "$libdir" != lib/ ] || fail "no multiarch folder known for $tree"
    echo "=== delivery: install $tree into a temporary prefix"
    # Given as a relative path: the pkg-config file must name it absolute.
    (cd "$work" && cmake --install "$tree" --prefix nbx >/dev/null)
    check_tree "$prefix" "$libdir" "$(dpkg --print-architecture)"

    pcdir=$prefix/$libdir/pkgconfig
    [ "$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion NBXCameraSDK)" = "$version" ] || fail "pkg-config gives no version $version"
    [ "$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=prefix NBXCameraSDK)" = "$prefix" ] ||
        fail "pkg-config gives the prefix $(PKG_CONFIG_PATH=$pcdir pkg-config --variable=prefix NBXCameraSDK), not $prefix"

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

    echo "=== delivery: the README's Install section"
    check_readme "$tree"
}

# check_readme <native tree>: the README's Install section names
# what a new user needs, and its lines for a program of one's own, compiled
# by pkg-config against the prefix $HOME/nbx and run against a simulated
# camera, work as written (with HOME the folder installed into above, and
# src a source folder whose build/sim is the tree).
check_readme() {
    local tree=$1 section line out src=$work/src
    section=$(sed -n '/^## Install$/,/^## /p' README.md)
    for line in "tools/setup.sh" "as root (or with sudo)" \
        "cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNBX_BUILD_TESTS=OFF -DNBX_BUILD_BENCH=OFF -DNBX_BUILD_EXAMPLES=OFF" \
        "-DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake" "-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake"; do
        grep -qF -- "$line" <<<"$section" || fail "the README's Install section does not say: $line"
    done
    grep -qi "no licence granted yet" README.md || fail "the README does not say that no licence is granted yet"

    local lines=(
        '#include <NBXCameraSDK.h>'
        'export PKG_CONFIG_PATH=$HOME/nbx/lib/$(cc -dumpmachine)/pkgconfig'
        'cc -o program program.c $(pkg-config --cflags --libs NBXCameraSDK)'
        'LD_LIBRARY_PATH=$HOME/nbx/lib/$(cc -dumpmachine) ./program'
        'LD_LIBRARY_PATH=$HOME/nbx/lib/$(cc -dumpmachine) "$src/build/sim/tests/sim/nbx-simcam" --camera main-road -- "$src/program"'
    )
    for line in "${lines[@]}"; do
        grep -qxF -- "    $line" <<<"$section" || fail "the README's Install section has no line: $line"
    done
    mkdir -p "$src/build" "$work/run"
    ln -s "$tree" "$src/build/sim"
    printf '%s\n' '#include <stdio.h>' "${lines[0]}" '' 'int main(void)' '{' \
        '    printf("%d camera(s) found\n", NBXGetNumOfConnectedCameras());' '    return 0;' '}' >"$src/program.c"
    (cd "$src" && HOME=$work bash -euc "${lines[1]}; ${lines[2]}") || fail "the README's compile line failed"
    # Outside the system's library path: found only as the README says.
    matches "$(ldd "$src/program")" "$soname => not found" || fail "$src/program finds $soname without LD_LIBRARY_PATH"
    out=$(cd "$src" && HOME=$work bash -euc "${lines[3]}" 2>&1) || { echo "$out"; fail "the README's line running the program failed"; }
    matches "$out" "^[0-9]+ camera\(s\) found$" || { echo "$out"; fail "the README's program did not run"; }
    out=$(cd "$work/run" && HOME=$work src=$src bash -euc "${lines[4]}" 2>&1) ||
        { echo "$out"; fail "the README's line running a program against a simulated camera failed"; }
    grep -qx "1 camera(s) found" <<<"$out" || { echo "$out"; fail "the README's program found no simulated camera"; }
    echo "README: $(grep -x '[0-9]* camera(s) found' <<<"$out") by a program compiled and run as it says"
}

# package_files <deb>: its files and links, without the leading ./
package_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||'
}

# check_docs <unpacked root> <package> <maintainer>: the copyright file and
# changelog of a package.
check_docs() {
    local package=$2 contact=$3 doc=$1/usr/share/doc/$2
    [ "$(head -n1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$package: the copyright file is not in the machine-readable format"
    grep -q '^Copyright: [0-9]\{4\} [^ ]' "$doc/copyright" || fail "$package: the copyright file names no copyright holder"
    grep -qi "no licence granted yet" "$doc/copyright" || fail "$package: the copyright file does not say that no licence is granted yet"
    # gzip -9n: no name or time stamp, the same bytes on every architecture.
    zcat "$doc/changelog.gz" >"$work/changelog"
    gzip -9nc "$work/changelog" | cmp -s - "$doc/changelog.gz" || fail "$package: changelog.gz is not compressed as gzip -9n"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = libnbxcamerasdk ] || fail "$package: the changelog is not of libnbxcamerasdk"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "$package: the changelog's latest entry is not for $version"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$contact" ] || fail "$package: the changelog's latest entry is not by $contact"
}

# check_lintian <scratch root with every package installed> <package>...:
# no error or warning; informational tags only those allowed above, or a
# misspelling found in a library's machine code rather than in its strings.
check_lintian() {
    local root=$1 line tag word file bad=0 begin
    shift
    begin=$(date +%s)
    lintian --display-info --fail-on none "$@" >"$work/lintian" 2>&1 || { cat "$work/lintian"; fail "lintian failed"; }
    while IFS= read -r line; do
        case $line in
            E:* | W:*) ;;
            I:*)
                tag=${line#I: *: }
                grep -qxF -- "${tag% \[*}" <(printf '%s\n' "${lintian_allowed[@]}") && continue
                if [[ $tag =~ ^spelling-error-in-binary\ ([^ ]+)\ .*\[([^]]+)\]$ ]]; then
                    word=${BASH_REMATCH[1]} file=$root/${BASH_REMATCH[2]}
                    [ -f "$file" ] || fail "lintian names $file, which no package installs"
                    grep -qF -- "$word" <<<"$(readelf -p .rodata "$file")" || continue
                fi
                ;;
            *) continue ;;
        esac
        echo "  $line" >&2
        bad=1
    done <"$work/lintian"
    [ $bad = 0 ] || fail "lintian reports the tags above"
    echo "lintian: no error, warning or unexpected tag on $# packages ($(( $(date +%s) - begin )) s)"
}

check_packages() {
    local item tree arch out libdir runtime dev dbgsym depends names p deb contact lib id scripts readme all=() begin
    local dpkg_root=$work/dpkg-root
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
        dbgsym=$out/${runtime_package}-dbgsym_${version}_$arch.ddeb
        [ -f "$runtime" ] && [ -f "$dev" ] && [ -f "$dbgsym" ] ||
            { ls "$out"; fail "cpack made no $arch packages $runtime_package, $dev_package and $runtime_package-dbgsym"; }
        # The README's apt line, on a machine of this architecture, names them.
        readme=$(sed -n '/^## Install$/,/^## /p' README.md | grep -o '\./build/release/[^ ]*' |
            sed "s|^\./build/release/||; s|\\\$arch|$arch|g")
        [ "$readme" = "$(printf '%s\n' "${runtime##*/}" "${dev##*/}" "${dbgsym##*/}")" ] ||
            fail "the README's apt line names $(echo $readme), not the $arch packages"
        all+=("$runtime" "$dev" "$dbgsym")
        libdir=lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) || fail "no multiarch folder known for $arch"
        contact=$(sed -n 's/^CPACK_PACKAGE_CONTACT:STRING=//p' "$tree/CMakeCache.txt")

        for deb in "$runtime" "$dev" "$dbgsym"; do
            [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture $(dpkg-deb -f "$deb" Architecture), not $arch"
            [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
            [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$deb: not Multi-Arch: same"
            [ "$(dpkg-deb -f "$deb" Maintainer)" = "$contact" ] || fail "$deb: the maintainer is not $contact"
            # ldconfig runs by the trigger: no maintainer scripts.
            scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -Ex 'preinst|postinst|prerm|postrm|config') &&
                fail "$deb: maintainer scripts $(echo $scripts)"
        done
        [ "$(dpkg-deb -I "$runtime" triggers)" = "activate-noawait ldconfig" ] || fail "$runtime: no ldconfig trigger"

        # Beside the library and the rule only files named after the package,
        # so that the next major version's runtime package installs beside it.
        same_files "$runtime" "$(expected_files "$libdir" runtime; printf '%s\n' "share/doc/$runtime_package/"{copyright,changelog.gz})" \
            "$(package_files "$runtime" | sed 's|^usr/||')"
        same_files "$dev" "$(expected_files "$libdir" development; printf '%s\n' "share/doc/$dev_package/"{copyright,changelog.gz})" \
            "$(package_files "$dev" | sed 's|^usr/||')"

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
        [ "$(dpkg-deb -f "$dbgsym" Depends)" = "$runtime_package (= $version)" ] ||
            fail "$dbgsym does not depend on $runtime_package (= $version) alone"

        # Both packages unpacked together: the same tree as an install to /usr.
        dpkg-deb -x "$runtime" "$out/root"
        dpkg-deb -x "$dev" "$out/root"
        check_tree "$out/root/usr" "$libdir" "$arch" share/doc/{"$runtime_package","$dev_package"}/{copyright,changelog.gz}
        grep -qx 'prefix=/usr' "$out/root/usr/$libdir/pkgconfig/NBXCameraSDK.pc" || fail "$dev: the pkg-config file's prefix is not /usr"
        check_docs "$out/root" "$runtime_package" "$contact"
        check_docs "$out/root" "$dev_package" "$contact"

        # The symbols file lists exactly the exported functions.
        dpkg-deb -I "$runtime" symbols >"$work/symbols"
        lib=$out/root/usr/$libdir/libNBXCameraSDK.so.$version
        dpkg-gensymbols -v"$version" -p"$runtime_package" -a"$arch" -P"$out/root" -e"$lib" -I"$work/symbols" -c4 \
            -O/dev/null >"$work/gensymbols" 2>&1 || { cat "$work/gensymbols"; fail "$runtime: the symbols file is not the library's"; }

        # The library stripped, its debug information in the debug-symbols
        # package under its build id.
        ! matches "$(readelf -SW "$lib")" "\] \.(symtab|debug_[a-z]+|comment) " || fail "$lib: not stripped"
        matches "$(readelf -SW "$lib")" "\] \.gnu_debuglink " || fail "$lib: no link to its debug symbols"
        id=$(readelf -n "$lib" | sed -n 's/^ *Build ID: //p')
        [ -n "$id" ] || fail "$lib: no build id"
        same_files "$dbgsym" "$(printf '%s\n' "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "usr/share/doc/$runtime_package-dbgsym")" \
            "$(package_files "$dbgsym")"
        grep -q " \./usr/share/doc/$runtime_package-dbgsym -> $runtime_package$" <<<"$(dpkg-deb -c "$dbgsym")" ||
            fail "$dbgsym: its documentation is not the runtime package's"
        dpkg-deb -x "$dbgsym" "$out/dbgsym"
        matches "$(readelf -SW "$out/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug")" "\] \.debug_line " ||
            fail "$dbgsym: no debug information"
        echo "$runtime_package, $dev_package, $runtime_package-dbgsym $version $arch: Depends: $depends"
    done

    # Multi-Arch: same: every architecture's packages install side by side.
    echo "=== delivery: the packages of $(echo "${@##*:}") installed side by side"
    mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/triggers"
    touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
    for item in "$@"; do
        [ "${item##*:}" = "$(dpkg --print-architecture)" ] || dpkg --root="$dpkg_root" --add-architecture "${item##*:}"
    done
    # The libraries they depend on are not in the scratch root.
    dpkg --root="$dpkg_root" --log=/dev/null --force-not-root --force-depends -i "${all[@]}" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "the packages do not install side by side"; }
    [ "$(dpkg --root="$dpkg_root" -l | grep -c '^ii ')" = ${#all[@]} ] ||
        { dpkg --root="$dpkg_root" -l; fail "not all ${#all[@]} packages are installed"; }

    echo "=== delivery: lintian"
    check_lintian "$dpkg_root" "${all[@]}"

    # The maintainer is set at configure time, and must be name <address>.
    echo "=== delivery: the maintainer set at configure time"
    contact="NBX Packager <packager@nbx.example>"
    cmake -S "$root" -B "$work/contact" -DNBX_BUILD_TESTS=OFF -DNBX_BUILD_EXAMPLES=OFF -DNBX_BUILD_BENCH=OFF \
        "-DCPACK_PACKAGE_CONTACT=$contact" >"$work/contact.log" 2>&1 || { cat "$work/contact.log"; fail "configuring with a maintainer failed"; }
    grep -qxF "set(CPACK_PACKAGE_CONTACT \"$contact\")" "$work/contact/CPackConfig.cmake" || fail "CPACK_PACKAGE_CONTACT is not the packages' maintainer"
    zcat "$work/contact/packaging/deb/changelog.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$contact" ] ||
        fail "the changelog is not by the maintainer configured"
    ! cmake -S "$root" -B "$work/no-contact" -DNBX_BUILD_TESTS=OFF -DNBX_BUILD_EXAMPLES=OFF -DNBX_BUILD_BENCH=OFF \
        "-DCPACK_PACKAGE_CONTACT=NBX Packager" >/dev/null 2>&1 || fail "a maintainer without an address was taken"
}

mode=${1:-}
case $mode in
    install) [ $# = 2 ] || fail "usage: $0 install <release tree>"; check_install "$(realpath "$2")" ;;
    packages) [ $# -ge 2 ] || fail "usage: $0 packages <tree>:<arch>..."; shift; check_packages "$@" ;;
    *) fail "usage: $0 install <release tree> | packages <tree>:<arch>..." ;;
esac
echo "=== delivery: $mode checked in $(( $(date +%s) - begin )) s"
