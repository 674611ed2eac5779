#!/bin/bash
# The set-up scripts as a user without root and without sudo, with a package
# missing: each names the package and the apt-get line to run as root, and
# exits 3, never with a shell error. Hermetic: a copy of scripts/ in a
# temporary folder, a dpkg-query on PATH that calls one package missing,
# and a PATH that holds every program of the system but sudo; nothing is
# installed or built. As root the scripts run as an unprivileged user.
#
#   missing-packages.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/repo"
cp -r "$root/scripts" "$work/repo/"
for program in /usr/local/bin/* /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
    name=${program##*/}
    [ -e "$program" ] && [ "$name" != sudo ] && [ ! -e "$work/bin/$name" ] && ln -s "$program" "$work/bin/$name"
done
rm -f "$work/bin/dpkg-query"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/bash
# Every package installed but the one in ZELVO_TEST_MISSING.
package=${!#}
[ "$package" = "$ZELVO_TEST_MISSING" ] && exit 1
printf 'install ok installed'
EOF
chmod 755 "$work/bin/dpkg-query"

as_user=()
if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

failures=0
# SCRIPT PACKAGE [ARG...]: the script, with PACKAGE missing.
check() {
    local script=$1 package=$2 status=0
    shift 2
    env -i PATH="$work/bin" HOME="$work" DISPLAY=:99 ZELVO_TEST_MISSING="$package" \
        "${as_user[@]}" "$work/repo/scripts/$script" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [ "$status" != 3 ]; then
        echo "FAIL: $script $*: status $status, not 3"
    elif ! grep -q "^    apt-get install $package\$" "$work/err"; then
        echo "FAIL: $script $*: no 'apt-get install $package' line"
    elif ! grep -q "packages, which are not installed: $package\$" "$work/err"; then
        echo "FAIL: $script $*: the missing package is not named"
    elif grep -Eq 'command not found|line [0-9]+:|unbound variable' "$work/err"; then
        echo "FAIL: $script $*: a shell error"
    else
        echo "PASS: $script${*:+ $*} without $package"
        return 0
    fi
    sed 's/^/    /' "$work/out" "$work/err"
    failures=$((failures + 1))
}

check setup.sh cmake
check setup.sh xvfb --tests
check run.sh qtbase5-dev
check try-it.sh g++
check test.sh python3-pyatspi
check windows.sh nsis
check windows.sh wine --tests

[ "$failures" = 0 ]
