#!/usr/bin/env bash
# --version and --help print and exit 0 with no display at all: no X, no
# Wayland, no Qt platform named, and no settings file written.
set -euo pipefail
binary=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
err=$scratch/err
mkdir "$home"
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" timeout 10 "$binary" "$@"; }

failures=0
# arguments | what the first line of the output must be
while IFS='|' read -r args first; do
    status=0
    # shellcheck disable=SC2086 # the arguments are split on purpose
    out=$(run $args 2>"$err") || status=$?
    if ((status != 0)); then
        echo "FAIL '$args': exit status $status; stderr: $(cat "$err")"; failures=$((failures + 1)); continue
    fi
    if [[ "$(head -n1 <<<"$out")" != "$first" ]]; then
        echo "FAIL '$args': first line '$(head -n1 <<<"$out")', expected '$first'"; failures=$((failures + 1)); continue
    fi
    echo "ok   '$args'"
done <<CASES
--version|Devidaz Azod $version
-v|Devidaz Azod $version
--help|Usage: devidaz-azod [--version | --help]
-h|Usage: devidaz-azod [--version | --help]
-platform offscreen --version|Devidaz Azod $version
--help --version|Usage: devidaz-azod [--version | --help]
CASES

# The help names the version too, and nothing was written to the home folder.
run --help | grep -qF "Devidaz Azod $version " || { echo "FAIL help lacks the version"; failures=$((failures + 1)); }
if [[ -n "$(ls -A "$home")" ]]; then echo "FAIL files written: $(ls -A "$home")"; failures=$((failures + 1)); fi
exit "$failures"
