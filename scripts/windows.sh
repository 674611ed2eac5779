#!/bin/bash
# Builds the Windows programs from Linux, with MinGW-w64 and a Qt for
# Windows built from Debian's own qtbase source, then makes the packages.
#
#   scripts/windows.sh          Qt (once), both programs, the tests,
#                               zelvo-searcher-VERSION-win64.zip and
#                               zelvo-searcher-VERSION-win64.exe in build-win/
#                               (VERSION: the project's, from CMake)
#   scripts/windows.sh --qt     only gets Qt for Windows ready and prints
#                               where it is
#   scripts/windows.sh --tests  also what the tests under Wine need, then
#                               builds all as without options
#
# Qt, and libunistring for zelvo-scan, are built once into
# ${XDG_CACHE_HOME:-~/.cache}/zelvo-searcher/, each in a folder named by the
# source version and a hash of the configure options, and reused from
# there. Nothing prebuilt is downloaded: the compiler, NSIS and both
# sources come from the archive that the machine's apt configuration names.
# Exits 3 where packages are missing and neither root nor sudo can install
# them.
#
# With ZELVO_SIGN_CERT and ZELVO_SIGN_KEY set, both programs, the uninstaller
# and the installer are signed (scripts/sign-windows.sh); otherwise the
# packages are unsigned, and the last line says so.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
jobs=${ZELVO_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
build="$root/build-win"

packages=(cmake make perl dpkg-dev xz-utils g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis zip)
[ "${1:-}" = --tests ] && packages+=(wine wine64 python3 xvfb xdotool x11-utils wmctrl openbox imagemagick
                                     icoutils openssl osslsigncode)
if [ -n "${ZELVO_SIGN_CERT:-}${ZELVO_SIGN_KEY:-}" ]; then
    for file in "${ZELVO_SIGN_CERT:-}" "${ZELVO_SIGN_KEY:-}"; do
        [ -r "$file" ] || { echo "ZELVO_SIGN_CERT and ZELVO_SIGN_KEY must both name readable files" >&2; exit 2; }
    done
    packages+=(osslsigncode)
fi
zelvo_install_packages "Building for Windows" "${packages[@]}"

# The posix variant of the cross compiler: it has std::thread, and Qt and the
# programs must share one libstdc++-6.dll. Whichever variant the system's
# alternatives name, these links pick the posix one.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zelvo-searcher"
tools="$cache/mingw-posix-bin"
mkdir -p "$tools"  # in the cache: Qt's build records where its compiler is
for tool in gcc g++; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$tools/x86_64-w64-mingw32-$tool"
done
for tool in ar ranlib windres strip objdump nm ld; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$tool" "$tools/x86_64-w64-mingw32-$tool"
done

# Changing any of these makes a new cache folder.
qt_upstream=5.15.8
qt_options=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$tools/x86_64-w64-mingw32-"
    -release -shared -opensource -confirm-license -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz
    -no-freetype -no-sql-sqlite -no-vulkan -no-angle -no-feature-sql
    -no-feature-tabletevent -no-direct2d)
qt_key=$(printf '%s\n' "$qt_upstream" "${qt_options[@]}" | sha256sum | cut -c1-12)

# Sets $cached to the finished build of NAME, UPSTREAM version, options KEY.
find_cached() { # NAME UPSTREAM KEY
    local dir
    for dir in "$cache/$1-$2"*"-win64-$3"; do
        [ -f "$dir/.complete" ] && { cached=$dir; return 0; }
    done
    return 1
}
find_qt() { find_cached qt "$qt_upstream" "$qt_key" && qt_dir=$cached; }

# Fetches Debian's source package PACKAGE into WORK/src and unpacks it to
# WORK/src/DIR (with dpkg-source's OPTIONS); sets $version. apt runs with a
# private sources list and state: no change to the system's apt setup and
# no root needed. The archives are the machine's own, from its apt
# configuration, as deb-src entries.
fetch_source() { # PACKAGE WORK DIR [OPTIONS...]
    local package=$1 work=$2 dir=$3 apt="$2/apt"
    shift 3
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"
    zelvo_apt_sources "$apt/parts" || exit 1
    : >"$apt/sources.list"
    local apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Debug::NoLocking=1"
        -o "APT::Sandbox::User=$(id -un)")
    echo "== $package: fetching Debian's source from the machine's apt archives"
    # An archive that has no sources (a third party's, say) fails its part
    # of the update alone; apt-get source then says what it cannot find.
    apt-get "${apt_options[@]}" -qq update || echo "(some archives gave no source index; going on with the others)"
    (cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "$package")
    version=$(sed -n 's/^Version: //p' "$work"/src/*.dsc | head -1)
    # apt checked the files against the archive's signed index.
    (cd "$work/src" && dpkg-source "$@" -x ./*.dsc "$dir" >/dev/null)
}

build_qt() {
    local work source version started
    started=$(date +%s)
    work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-qt-win.XXXXXX")
    fetch_source qtbase-opensource-src "$work" qtbase
    case $version in
        "$qt_upstream"+*) ;;
        *) echo "The archive has qtbase $version, not $qt_upstream" >&2; exit 1 ;;
    esac
    source="$work/src/qtbase"
    local target="$cache/qt-${version//[^A-Za-z0-9.+~-]/_}-win64-$qt_key"
    rm -rf "$target"
    mkdir -p "$work/build"
    echo "== Qt for Windows: configuring $version (make -j$jobs)"
    (cd "$work/build" && "$source/configure" -prefix "$target" "${qt_options[@]}" >"$work/configure.log" 2>&1) || {
        tail -40 "$work/configure.log" >&2
        echo "Qt's configure failed; its log is $work/configure.log" >&2
        exit 1
    }
    echo "== Qt for Windows: building"
    (cd "$work/build" && make -j"$jobs" >"$work/make.log" 2>&1 && make install >>"$work/make.log" 2>&1) || {
        tail -40 "$work/make.log" >&2
        rm -rf "$target"
        echo "Building Qt failed; its log is $work/make.log" >&2
        exit 1
    }
    mkdir -p "$target/licenses"
    cp "$source/debian/copyright" "$source"/LICENSE.* "$target/licenses/"
    printf 'source %s\noptions %s\n' "$version" "${qt_options[*]}" >"$target/.complete"
    rm -rf "$work"
    echo "== Qt for Windows: built in $(( $(date +%s) - started )) s into $target"
}

# One build of each into the cache at a time; another run waits for it and
# then finds it there.
exec {cache_lock}>"$cache/.build.lock"
flock "$cache_lock"
find_qt || { build_qt; find_qt; }
echo "Qt for Windows: $qt_dir"

# libunistring, for zelvo-scan's display widths, as the Linux build takes
# them from the same library: a DLL, which its licence (LGPL) lets the user
# replace, as a static library in the program would not.
unistring_upstream=1.0
unistring_options=(--host=x86_64-w64-mingw32 --enable-shared --disable-static
    "CC=$tools/x86_64-w64-mingw32-gcc" "AR=$tools/x86_64-w64-mingw32-ar"
    "RANLIB=$tools/x86_64-w64-mingw32-ranlib" CFLAGS=-O2)
unistring_key=$(printf '%s\n' "$unistring_upstream" "${unistring_options[@]}" | sha256sum | cut -c1-12)

find_unistring() { find_cached unistring "$unistring_upstream" "$unistring_key" && unistring_dir=$cached; }

build_unistring() {
    local work version started
    started=$(date +%s)
    work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-unistring-win.XXXXXX")
    # Debian's patches are for Linux (multiarch headers, a test's float
    # layout) and change configure.ac, which would need autotools to
    # regenerate; upstream's own configure, from Debian's orig tarball, is
    # the one that knows MinGW.
    fetch_source libunistring "$work" libunistring --skip-patches
    case $version in
        "$unistring_upstream"-*) ;;
        *) echo "The archive has libunistring $version, not $unistring_upstream" >&2; exit 1 ;;
    esac
    local target="$cache/unistring-${version//[^A-Za-z0-9.+~-]/_}-win64-$unistring_key"
    rm -rf "$target"
    mkdir -p "$work/build"
    echo "== libunistring for Windows: configuring $version (make -j$jobs)"
    (cd "$work/build" && "$work/src/libunistring/configure" --prefix="$target" "${unistring_options[@]}" \
        >"$work/configure.log" 2>&1) || {
        tail -40 "$work/configure.log" >&2
        echo "libunistring's configure failed; its log is $work/configure.log" >&2
        exit 1
    }
    echo "== libunistring for Windows: building"
    (cd "$work/build" && make -j"$jobs" >"$work/make.log" 2>&1 && make install >>"$work/make.log" 2>&1) || {
        tail -40 "$work/make.log" >&2
        rm -rf "$target"
        echo "Building libunistring failed; its log is $work/make.log" >&2
        exit 1
    }
    # The notices of the Windows packages name what was built, from its own
    # copyright file.
    mkdir -p "$target/licenses"
    cp "$work/src/libunistring/debian/copyright" "$target/licenses/copyright"
    printf 'source %s\noptions %s\n' "$version" "${unistring_options[*]}" >"$target/.complete"
    rm -rf "$work"
    echo "== libunistring for Windows: built in $(( $(date +%s) - started )) s into $target"
}

[ "${1:-}" = --qt ] && exit 0

find_unistring || { build_unistring; find_unistring; }
flock -u "$cache_lock"
echo "libunistring for Windows: $unistring_dir"

echo "== Windows: building zelvo-searcher.exe, zelvo-scan.exe and the tests in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_dir" -DCMAKE_BUILD_TYPE=Release \
    -DUNISTRING_INCLUDE_DIR="$unistring_dir/include" -DUNISTRING_LIBRARY="$unistring_dir/lib/libunistring.dll.a" >/dev/null
cmake --build "$build" --parallel "$jobs"

echo "== Windows: the packages"
(cd "$build" && cpack -G "NSIS;ZIP" >/dev/null)
# Their name, with the project's version, as CMake spells it.
package=$(sed -n 's/^ZELVO_WINDOWS_PACKAGE:INTERNAL=//p' "$build/CMakeCache.txt")
# The portable folder as the zip holds it, for the tests to run from.
rm -rf "${build:?}/$package"
cmake -E chdir "$build" cmake -E tar xf "$package.zip"
ls -l "$build/$package.zip" "$build/$package.exe"
if [ -n "${ZELVO_SIGN_CERT:-}" ]; then
    for file in "$build/$package.exe" "$build/$package/zelvo-searcher.exe" "$build/$package/zelvo-scan.exe"; do
        osslsigncode extract-signature -in "$file" -out "$build/signature.der" >/dev/null 2>&1 \
            || { echo "$file carries no signature" >&2; exit 1; }
        rm -f "$build/signature.der"
    done
    echo "Signed with $ZELVO_SIGN_CERT: the installer, its uninstaller and both programs"
else
    echo "Unsigned (ZELVO_SIGN_CERT and ZELVO_SIGN_KEY name a certificate and key to sign with)"
fi
