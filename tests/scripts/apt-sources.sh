#!/bin/bash
# Where scripts/windows.sh fetches its sources from: the archives of the
# machine's apt configuration, read from a fixture folder (ZELVO_APT_ETC)
# holding a deb822 .sources file and one-line sources.list entries. Only
# parses, and has apt read the result; nothing is downloaded. The archives
# here are local folders (file: URIs), no real one.
#
#   apt-sources.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"

zelvo_temp_dir
work=$zelvo_dir
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Compares FILE with what stdin holds.
expect() { # FILE WHAT
    if diff -u - "$1" >"$work/diff"; then
        echo "PASS: $2"
    else
        fail "$2"
        cat "$work/diff"
    fi
}

echo "== a deb822 .sources file"
etc=$work/deb822
mkdir -p "$etc/sources.list.d"
cat >"$etc/sources.list.d/mirror.sources" <<'EOF'
# The local mirror.
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
# a comment inside a stanza
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPGVrsBEADDe5KqAb5pYTlWgF6HNOmd8kY0ZaR4bGmfjKh4rNJNqvLq0Q0rXqWx
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: file:/srv/switched-off
Suites: bookworm
Components: main
Enabled: no

types: deb-src deb
uris: file:/srv/offline/debian-security
suites: bookworm-security
components: main
EOF
echo "deb file:/srv/ignored bookworm main" >"$etc/sources.list.d/other.list.disabled"
ZELVO_APT_ETC=$etc zelvo_apt_sources "$work/out-deb822" || fail "zelvo_apt_sources failed"
expect "$work/out-deb822/machine.sources" "each enabled stanza as deb-src, its key kept, comments and Enabled: no left out" <<'EOF'
Types: deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPGVrsBEADDe5KqAb5pYTlWgF6HNOmd8kY0ZaR4bGmfjKh4rNJNqvLq0Q0rXqWx
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
uris: file:/srv/offline/debian-security
suites: bookworm-security
components: main

EOF
expect "$work/out-deb822/machine.list" "no one-line entries, a file of another name ignored" </dev/null

echo "== one-line sources.list entries"
etc=$work/one-line
mkdir -p "$etc/sources.list.d"
cat >"$etc/sources.list" <<'EOF'
# deb file:/srv/commented bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] file:/srv/proxied/debian bookworm main  # a trailing comment
deb-src [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] file:/srv/proxied/debian bookworm main
   deb file:/srv/cdimage bookworm main contrib

EOF
echo "deb file:/srv/debian-security bookworm-security main" >"$etc/sources.list.d/security.list"
ZELVO_APT_ETC=$etc zelvo_apt_sources "$work/out-list" || fail "zelvo_apt_sources failed"
expect "$work/out-list/machine.list" "each deb and deb-src line once, as deb-src, options kept" <<'EOF'
deb-src [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] file:/srv/proxied/debian bookworm main
deb-src file:/srv/cdimage bookworm main contrib
deb-src file:/srv/debian-security bookworm-security main
EOF
expect "$work/out-list/machine.sources" "no stanzas" </dev/null

# apt itself reads what was written: the source indexes it would fetch.
apt="$work/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
: >"$apt/sources.list"
cp "$work/out-list/machine.list" "$work/out-deb822/"
apt-get -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$work/out-deb822" \
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1 \
    --print-uris update >"$work/uris" 2>&1 || true
for index in "file:/srv/mirror/debian/dists/bookworm-updates/" "file:/srv/offline/debian-security/dists/bookworm-security/" \
             "file:/srv/proxied/debian/dists/bookworm/" "file:/srv/debian-security/dists/bookworm-security/"; do
    grep -q "'$index" "$work/uris" || { fail "apt does not read $index from the entries written"; cat "$work/uris"; }
done
grep -q "/srv/switched-off" "$work/uris" && fail "apt reads the disabled stanza"
[ "$failures" -gt 0 ] || echo "PASS: apt reads the entries written"

echo "== nothing configured"
mkdir -p "$work/empty/sources.list.d"
echo "# deb file:/srv/empty/debian bookworm main" >"$work/empty/sources.list"
status=0
ZELVO_APT_ETC=$work/empty zelvo_apt_sources "$work/out-empty" 2>"$work/err" || status=$?
if [ "$status" != 0 ] && grep -q "No apt archive is configured on this machine" "$work/err"; then
    echo "PASS: says that no archive is configured, and fails"
else
    fail "with nothing configured: status $status, $(cat "$work/err")"
fi

[ "$failures" = 0 ]
