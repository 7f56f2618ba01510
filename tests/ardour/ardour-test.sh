#!/usr/bin/env bash
# The built plug-ins in a real workstation: headless Ardour (Debian's `ardour`, its session tool
# ardour7-lua, on Ardour's own "None (Dummy)" audio engine: no sound card, no server), once per
# format. tests/ardour/session.lua builds the session and prints each check's result with the
# values it measured; see there for what is checked. Each format runs in two Ardour processes:
# one creates and saves the session, the next reopens it.
#
#   ardour-test.sh BUILD_DIR [--lv2-uri URI] [--vst3-name NAME] [--outputs N] [--formats "LV2 VST3"]
#
# BUILD_DIR holds the bundles (plugins/LV2/tombelo.lv2, plugins/VST3/tombelo.vst3). The plug-in
# is the stereo "tombelo" unless --lv2-uri / --vst3-name name another one in the same bundles;
# --outputs is the number of audio outputs Ardour must give it (2).
#
# Exit status: 0 when every check passes, 1 when one fails, 77 (after a line "SKIPPED: ...") when
# Ardour cannot run here at all (not installed, or it cannot start its engine and create a
# session). A check that fails is never a skip. Ardour sees nothing of the user's: it runs with
# a home, settings and caches of its own. Every Ardour process is bounded in time and stopped
# on exit. TOMBELO_ARDOUR_KEEP=1 keeps the sessions, recordings and logs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: ardour-test.sh BUILD_DIR [--lv2-uri URI] [--vst3-name NAME] [--outputs N]}
shift
lv2_uri="https://pelmora-audio.example/plugins/tombelo"
vst3_name="tombelo"
outputs=2
formats="LV2 VST3"
while [ $# -gt 0 ]; do
    case $1 in
        --lv2-uri) lv2_uri=$2; shift 2 ;;
        --vst3-name) vst3_name=$2; shift 2 ;;
        --outputs) outputs=$2; shift 2 ;;
        --formats) formats=$2; shift 2 ;;
        *) echo "ardour-test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

skip() {
    echo "SKIPPED: Ardour test: $*"
    exit 77
}

lv2_bundle="$build/plugins/LV2/tombelo.lv2"
vst3_bundle="$build/plugins/VST3/tombelo.vst3"
for bundle in "$lv2_bundle" "$vst3_bundle"; do
    [ -d "$bundle" ] || { echo "FAIL: no bundle $bundle" >&2; exit 1; }
done
command -v ardour7-lua >/dev/null || skip "ardour7-lua is not installed (Debian package ardour)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-ardour.XXXXXX")
ardour_pid=""

stop_process() { # pid
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop_process "$ardour_pid"
    if [ "${TOMBELO_ARDOUR_KEEP:-0}" = 1 ]; then
        echo "Ardour test: kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# A home of its own: Ardour's settings, its plug-in cache, the instrument's sample cache, and the
# places where Ardour looks for VST3 bundles (~/.vst3) and for scripts and export presets.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/config" XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache"
export XDG_CONFIG_DIRS="$HOME/config-dirs" XDG_DATA_DIRS="$HOME/data-dirs"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
ln -s "$(realpath "$vst3_bundle")" "$HOME/.vst3/tombelo.vst3"
cp "$here/tombelo_program_sender.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
cp "$here/tombelo-test.preset" "$XDG_CONFIG_HOME/ardour7/export/"
# The built LV2 bundle first, then the specifications that name its classes.
export LV2_PATH
LV2_PATH="$(realpath "$(dirname "$lv2_bundle")"):/usr/lib/lv2"

failed=0
skipped=0
# run_step FORMAT PLUGIN STEP: one Ardour process for one step of session.lua; its results are
# printed, its log only when it did not get to the end.
run_step() {
    local format=$1 plugin=$2 step=$3 status=0
    local log="$work/$format/$step.log"
    TOMBELO_FORMAT=$format TOMBELO_PLUGIN=$plugin TOMBELO_OUTPUTS=$outputs \
        TOMBELO_WORK="$work/$format" TOMBELO_SCRIPTS="$here" TOMBELO_STEP=$step \
        timeout -k 10 120 ardour7-lua "$here/session.lua" >"$log" 2>&1 &
    ardour_pid=$!
    wait "$ardour_pid" || status=$?
    ardour_pid=""
    grep -E '^(PASS|FAIL|SKIPPED): |: onsets ' "$log" || true
    if grep -q '^SKIPPED: ' "$log"; then
        skipped=1
        return 1
    fi
    if ! grep -q "^tombelo-ardour $format: " "$log"; then
        echo "FAIL: $format: Ardour did not finish the step \"$step\" (exit status $status); its log:"
        tail -n 40 "$log"
        failed=1
        return 1
    fi
    grep -q "^tombelo-ardour $format: [0-9]* passed, 0 failed" "$log" || failed=1
}

for format in $formats; do
    case $format in
        LV2) plugin=$lv2_uri ;;
        VST3)
            plugin=$vst3_name
            # Ardour's session tool does not look for new VST3 bundles itself: Ardour's own
            # scanner indexes the bundle into the plug-in cache it reads at start.
            scanner=/usr/lib/ardour7/ardour-vst3-scanner
            [ -x "$scanner" ] || skip "Ardour's VST3 scanner $scanner is missing"
            if ! LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$HOME/.vst3/tombelo.vst3" \
                >"$work/vst3-scan.log" 2>&1; then
                echo "FAIL: VST3: Ardour's scanner cannot index the bundle:"
                tail -n 20 "$work/vst3-scan.log"
                failed=1
                continue
            fi
            ;;
        *) echo "ardour-test.sh: unknown format $format" >&2; exit 2 ;;
    esac
    mkdir -p "$work/$format"
    run_step "$format" "$plugin" create && run_step "$format" "$plugin" reopen || true
done

if [ $failed -ne 0 ]; then
    echo "Ardour test: FAILED"
    exit 1
fi
[ $skipped -eq 0 ] || skip "Ardour could not start its engine and create a session"
echo "Ardour test: all checks passed ($formats)"
