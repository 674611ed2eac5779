#!/bin/bash
# Builds the Debian package in BUILD_DIR and checks it: lintian, its contents
# and dependencies, the desktop entry and the AppStream metadata, that the
# unpacked programs start (offscreen, in a network namespace of its own),
# and that make install to another prefix points its menu entry there.
# As root under CI it also installs the package with apt and removes it.
#
#   check-package.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
app_id=net.korvane.ZelvoSearcher

cd "$build"
rm -f zelvo-searcher_*.deb
cpack -G DEB >/dev/null
deb=$(ls zelvo-searcher_*.deb)
echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# Debian's package checker: no error (its warnings are listed, and pass).
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/setup.sh --tests installs it)"; exit 1; }
lintian_status=0
lintian_report=$(lintian --tag-display-limit 0 --fail-on error "$deb" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_report" || true
if [ "$lintian_status" != 0 ] || grep -q '^E: ' <<<"$lintian_report"; then
    echo "FAIL: lintian reports errors (status $lintian_status)"
    exit 1
fi
echo "lintian: no errors, $(grep -c '^W: ' <<<"$lintian_report" || true) warnings"

depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5; do
    grep -q "$library" <<<"$depends" || { echo "FAIL: Depends lacks $library: $depends"; exit 1; }
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
doc="$root/usr/share/doc/zelvo-searcher"
[ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -SVersion)" = "$(dpkg-deb --field "$deb" Version)" ] \
    || { echo "FAIL: the changelog's version is not the package's"; exit 1; }
grep -q '^Format: .*/copyright-format/1.0/$' "$doc/copyright" \
    && grep -q 'All rights reserved by the maker' "$doc/copyright" \
    || { echo "FAIL: the copyright file"; exit 1; }
desktop="$root/usr/share/applications/$app_id.desktop"
# Its hints too (two main categories put the entry in the menu twice).
validation=$(desktop-file-validate "$desktop" 2>&1) || { echo "$validation"; echo "FAIL: desktop-file-validate"; exit 1; }
[ -z "$validation" ] || { echo "$validation"; echo "FAIL: desktop-file-validate has hints or warnings"; exit 1; }
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
for file in usr/bin/zelvo-searcher usr/share/man/man1/zelvo-searcher.1.gz \
            usr/share/doc/zelvo-searcher/copyright usr/share/doc/zelvo-searcher/changelog.gz \
            usr/bin/zelvo-scan usr/share/man/man1/zelvo-scan.1.gz \
            usr/share/icons/hicolor/scalable/apps/$app_id.svg \
            usr/share/icons/hicolor/16x16/apps/$app_id.png usr/share/icons/hicolor/256x256/apps/$app_id.png; do
    [ -e "$root/$file" ] || { echo "FAIL: $file is not in the package"; exit 1; }
done

# A Debian package installs under /usr, whatever prefix the build has; and
# started from the menu, the program runs in Path=, where its icon must be.
if find "$root" -path "$root/usr" -prune -o -type f -print | grep -q .; then
    echo "FAIL: files outside /usr:"; find "$root" -path "$root/usr" -prune -o -type f -print; exit 1
fi
data_dir=$(sed -n 's/^Path=//p' "$desktop")
[ "$data_dir" = /usr/share/zelvo-searcher ] || { echo "FAIL: Path=$data_dir"; exit 1; }
[ -f "$root$data_dir/Korvane ico.ico" ] || { echo "FAIL: no icon in Path=$data_dir"; exit 1; }
zcat "$root/usr/share/man/man1/zelvo-scan.1.gz" | grep -q '^\.TH ZELVO-SCAN 1' || { echo "FAIL: zelvo-scan's man page"; exit 1; }
"$root/usr/bin/zelvo-scan" --version | grep -qx "zelvo-scan [0-9.]*" || { echo "FAIL: zelvo-scan --version"; exit 1; }

# make install to a prefix of its own: the menu entry follows it.
staged=$(mktemp -d)
trap 'rm -rf "$root" "$staged"' EXIT
DESTDIR="$staged" cmake --install "$build" --prefix /opt/zelvo >/dev/null
other="$staged/opt/zelvo/share/applications/$app_id.desktop"
[ "$(sed -n 's/^Path=//p' "$other")" = /opt/zelvo/share/zelvo-searcher ] || { echo "FAIL: Path= after make install: $(grep Path= "$other")"; exit 1; }
[ -f "$staged/opt/zelvo/share/zelvo-searcher/Korvane ico.ico" ] && [ -x "$staged/opt/zelvo/bin/zelvo-scan" ] \
    || { echo "FAIL: make install to /opt/zelvo"; exit 1; }
echo "make install to another prefix points the menu entry there"
# The uninstall line of the developers' notes (here under DESTDIR): every
# installed file is in the manifest, and removing what it lists leaves no file behind.
sed "s|^|$staged|" "$build/install_manifest.txt" | xargs -d '\n' rm -f
left=$(find "$staged" -type f)
[ -z "$left" ] || { echo "FAIL: left after removing what install_manifest.txt lists:"; echo "$left"; exit 1; }
echo "removing what install_manifest.txt lists uninstalls everything"

# Still running after two seconds: it started and stayed up.
status=0
"$here/../isolated-net.sh" sh -c "cd '$root$data_dir' && QT_QPA_PLATFORM=offscreen exec timeout 2 '$root/usr/bin/zelvo-searcher'" || status=$?
[ "$status" = 124 ] || { echo "FAIL: the unpacked program ended with status $status"; exit 1; }
echo "the unpacked program ran"

if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
    env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb"
    [ -x /usr/bin/zelvo-searcher ] && [ -f "$data_dir/Korvane ico.ico" ]
    env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zelvo-searcher
    if [ -e /usr/bin/zelvo-searcher ] || [ -e "$data_dir" ] || dpkg-query -W zelvo-searcher 2>/dev/null | grep -q .; then
        echo "FAIL: the package did not remove cleanly"
        exit 1
    fi
    echo "installed with apt and removed cleanly"
else
    echo "(installing with apt is checked as root under CI only)"
fi
echo "package checks passed"
