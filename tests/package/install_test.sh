#!/usr/bin/env bash
# The Debian package as a user gets it. lintian finds no error and no warning
# (a warning that stays is overridden with its reason in a lintian-overrides
# file of packaging/linux);
# the desktop entry and the AppStream metainfo validate; what Depends brings
# (recommendations left out) holds Qt's X11 platform plugin and every library
# it needs, and gnome-keyring is recommended; `apt-get install
# --no-install-recommends ./<deb>` installs it with its dependencies; the installed program tells the
# package's version and passes the smoke test inside the test rig; and
# `apt-get remove` leaves no file of the package behind.
# Usage: install_test.sh <deb> <artifacts folder>. Needs root (or sudo) and apt.
set -euo pipefail
deb=$(realpath "$1")
artifacts=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
apt() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o=Dpkg::Use-Pty=0 "$@"; }
pkg=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
fail() { echo "FAIL: $*"; exit 1; }

echo "== lintian"
lintian --fail-on error,warning --info --tag-display-limit 0 "$deb"

echo "== desktop entry and metainfo"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/$pkg.desktop"
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml

echo "== relations: an install without recommended packages opens a window"
# Package names of a relation field, first alternatives, without versions.
names() { tr ',' '\n' <<<"$1" | sed -E 's/\|.*//; s/\(.*\)//; s/:.*//; s/[[:space:]]//g' | grep -v '^$'; }
mapfile -t depends < <(names "$(dpkg-deb -f "$deb" Depends)")
names "$(dpkg-deb -f "$deb" Recommends)" | grep -qx gnome-keyring || fail "gnome-keyring is not recommended"
# Everything Depends brings, recommendations left out.
mapfile -t brought < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${depends[@]}" | grep -v '^ ' | grep -v '^<' | sort -u)
plugin=$(dpkg-query -S '*/qt6/plugins/platforms/libqxcb.so' | head -n1 | sed -E 's/^[^ ]* //')
[[ -f "$plugin" ]] || fail "Qt's X11 platform plugin is not installed here"
mapfile -t files < <(echo "$plugin"; ldd "$plugin" | awk '$3 ~ /^\// {print $3}')
# One query for every file (each costs a read of dpkg's whole database), under
# each name dpkg may know it by on a merged /usr.
declare -A owner_of
while read -r package path; do
    owner_of[$path]=${package%%:*}
done < <(for f in "${files[@]}"; do printf '%s\n%s\n%s\n' "$f" "$(realpath "$f")" "${f#/usr}"; done | sort -u \
    | xargs dpkg-query -S 2>/dev/null | sed -E 's/^([^:]+)(:[^:]+)?: /\1 /' || true)
for file in "${files[@]}"; do
    package=${owner_of[$file]:-${owner_of[$(realpath "$file")]:-${owner_of[${file#/usr}]:-}}}
    [[ -n "$package" ]] || fail "no package owns $file"
    printf '%s\n' "${brought[@]}" | grep -qx "$package" || fail "$file (package $package) is not brought by Depends"
done
echo "the platform plugin and its $((${#files[@]} - 1)) libraries all come with Depends"

if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    fail "$pkg is installed already; remove it first (this test removes what it installs)"
fi
echo "== install"
apt install --no-install-recommends "$deb" >/dev/null
trap 'rm -rf "$unpacked"; $SUDO dpkg --purge "$pkg" >/dev/null 2>&1 || true' EXIT
[[ "$(command -v devidaz-azod)" == /usr/bin/devidaz-azod ]] || fail "not installed as /usr/bin/devidaz-azod"
[[ "$(devidaz-azod --version)" == "Devidaz Azod $version" ]] || fail "--version says '$(devidaz-azod --version)'"
mapfile -t owned < <(dpkg-query -L "$pkg")

echo "== smoke test of the installed program"
"$root/scripts/with-test-env" "$root/tests/app/smoke_test.sh" /usr/bin/devidaz-azod "$artifacts"

echo "== remove"
apt remove "$pkg" >/dev/null
left=()
for path in "${owned[@]}"; do
    [[ "$path" == /. ]] && continue
    if [[ -d "$path" && ! -L "$path" ]]; then
        # A folder may stay only when another package still owns it.
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path/")
    elif [[ -e "$path" || -L "$path" ]]; then
        left+=("$path")
    fi
done
((${#left[@]} == 0)) || fail "left behind after apt-get remove: ${left[*]}"
# Without configuration files removal is already complete; dpkg (not apt,
# which no longer knows a package from a file) purges whatever is left.
$SUDO dpkg --purge "$pkg" >/dev/null
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qv 'not-installed'; then
    fail "dpkg still knows $pkg: $(dpkg-query -W -f='${Status}' "$pkg")"
fi
echo "package installed, started, quit and removed cleanly (${#owned[@]} paths checked)"
