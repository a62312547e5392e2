#!/usr/bin/env bash
# How long scripts/run takes, with nothing to build, until the studio's main window is on
# the screen, against the studio started directly; the goal is at most 2 s more.
#   apps/Lumagrab_Studio/shell/bench/run_start.sh [rounds]
# Runs on a virtual display of its own when there is none; needs xwininfo (x11-utils).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
rounds=${1:-5}
build=${LUMAGRAB_BUILD:-$root/build}/release

command -v xwininfo >/dev/null || {
    echo "run_start: needs xwininfo (Debian package x11-utils)" >&2
    exit 2
}
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

# One start first, so that the measured ones find nothing to build.
"$root/scripts/run" --version >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LUMAGRAB_ROOT=$scratch/root
mkdir -p "$LUMAGRAB_ROOT"
"$build/bin/LumagrabSeedRegistry" --decline-camfile-offer "$build" "$root/apps/Lumagrab_Studio/shell/cameras" >/dev/null

# Seconds from the start of the command to its main window being mapped.
to_window() {
    local start end pid
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    until xwininfo -name "Lumagrab Studio" 2>/dev/null | grep -q IsViewable; do
        sleep 0.01
    done
    end=$(date +%s.%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

printf '%-8s %12s %12s %10s\n' round studio scripts/run more
for ((round = 1; round <= rounds; ++round)); do
    direct=$(to_window "$build/bin/LumagrabStudio")
    script=$(to_window "$root/scripts/run")
    printf '%-8s %11.2fs %11.2fs %9.2fs\n' "$round" "$direct" "$script" "$(awk -v a="$direct" -v b="$script" 'BEGIN { printf "%.3f", b - a }')"
done
