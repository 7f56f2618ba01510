#!/usr/bin/env bash
# The built plug-ins in a real workstation: headless Ardour (Debian's `ardour`: its session tool
# ardour7-lua and its command-line export ardour7-export, on Ardour's own "None (Dummy)" audio
# engine: no sound card, no server), once per format. tests/ardour/session.lua builds the
# session, step by step, each step in an Ardour process of its own, and prints each check's
# result with the values it measured; see there for what is checked.
#
#   ardour-test.sh BUILD_DIR [--variant NAME] [--lv2-uri URI] [--vst3-name NAME] [--outputs N]
#                  [--formats "LV2 VST3"]
#
# BUILD_DIR holds the bundles (plugins/LV2/NAME.lv2, plugins/VST3/NAME.vst3). The plug-in is the
# stereo "tombelo" unless --variant names the bundles of another (tombelo-multi); its LV2 URI is
# the bundle's name after https://pelmora-audio.example/plugins/ and its VST3 name the one
# Ardour's scanner finds in the bundle, unless --lv2-uri / --vst3-name say otherwise. --outputs is the number of
# audio outputs Ardour must give it (2).
#
# Exit status: 0 when every check passes, 1 when one fails, 77 (after a line "SKIPPED: ...") when
# Ardour cannot run here at all (not installed, or it cannot start its engine and create a
# session). A check that fails is never a skip. Ardour sees nothing of the user's: it runs with
# a home, settings and caches of its own. Every Ardour process is bounded in time and stopped
# on exit. TOMBELO_ARDOUR_KEEP=1 keeps the sessions, recordings and logs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: ardour-test.sh BUILD_DIR [--variant NAME] [--lv2-uri URI] [--vst3-name NAME] [--outputs N]}
shift
variant=tombelo
lv2_uri=""
vst3_name=""
outputs=2
formats="LV2 VST3"
while [ $# -gt 0 ]; do
    case $1 in
        --variant) variant=$2; shift 2 ;;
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

lv2_bundle="$build/plugins/LV2/$variant.lv2"
vst3_bundle="$build/plugins/VST3/$variant.vst3"
for bundle in "$lv2_bundle" "$vst3_bundle"; do
    [ -d "$bundle" ] || { echo "FAIL: no bundle $bundle" >&2; exit 1; }
done
[ -n "$lv2_uri" ] || lv2_uri="https://pelmora-audio.example/plugins/$variant"
command -v ardour7-lua >/dev/null || skip "ardour7-lua is not installed (Debian package ardour)"
command -v ardour7-export >/dev/null || skip "ardour7-export is not installed (Debian package ardour)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || skip "Ardour's VST3 scanner $scanner is missing (Debian package ardour)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-ardour.XXXXXX")
ardour_pid=""

# shellcheck source=../common/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/processes.sh"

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
# places where Ardour looks for VST3 bundles (~/.vst3) and for scripts.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/config" XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache"
export XDG_CONFIG_DIRS="$HOME/config-dirs" XDG_DATA_DIRS="$HOME/data-dirs"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/scripts"
ln -s "$(realpath "$vst3_bundle")" "$HOME/.vst3/$variant.vst3"
cp "$here/tombelo_program_sender.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
# Ardour's export runs the session, stopped, for this many seconds of audio before it records
# (faster than real time): time for the instrument, new in the export's own process, to load
# its kit in the background. With none, bar 1 of the export is silent.
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'END'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="export-preroll" value="20"/>
  </Config>
</Ardour>
END
# The built LV2 bundle first, then the specifications that name its classes.
export LV2_PATH
LV2_PATH="$(realpath "$(dirname "$lv2_bundle")"):/usr/lib/lv2"

failed=0
skipped=0
# bounded COMMAND...: runs an Ardour program in the background, so that an exit stops it, for
# two minutes at most; its output goes to $log. Returns its exit status.
bounded() {
    local status=0
    timeout -k 10 120 "$@" >"$log" 2>&1 &
    ardour_pid=$!
    wait "$ardour_pid" || status=$?
    ardour_pid=""
    return $status
}

# step FORMAT PLUGIN STEP [RECORDING]: one step of session.lua; prints its results (its log
# when it did not get to the end) and returns 2 when it asks for the recording again, 1 when
# the session cannot go on.
step() {
    local format=$1 plugin=$2 name=$3 recording=${4:-} status=0
    log="$work/$format/$name.log"
    TOMBELO_FORMAT=$format TOMBELO_PLUGIN=$plugin TOMBELO_OUTPUTS=$outputs \
        TOMBELO_WORK="$work/$format" TOMBELO_SCRIPTS="$here" TOMBELO_STEP=$name \
        TOMBELO_RECORDING=$recording bounded ardour7-lua "$here/session.lua" || status=$?
    grep -E '^(PASS|FAIL|SKIPPED|RETRY): |^[A-Z0-9]+: onsets ' "$log" || true
    if grep -q '^SKIPPED: ' "$log"; then
        skipped=1
        return 1
    fi
    grep -q '^RETRY: ' "$log" && return 2
    if ! grep -q "^tombelo-ardour $format $name: " "$log"; then
        echo "FAIL: $format: Ardour did not finish the step \"$name\" (exit status $status); its log:"
        tail -n 40 "$log"
        failed=1
        return 1
    fi
    grep -q "^tombelo-ardour $format $name: [0-9]* passed, 0 failed" "$log" || failed=1
    # A session that the step did not save cannot go on.
    [ "$name" != create ] && [ "$name" != reopen ] || grep -q '^tombelo-ardour: saved' "$log"
}

# recorded FORMAT PLUGIN NAME: exports the saved session with ardour7-export to NAME.wav and
# checks it with the step NAME; exports again (three times in all) while the step asks for it.
recorded() {
    local format=$1 plugin=$2 name=$3 attempt status
    local wav="$work/$format/$name.wav"
    for attempt in 1 2 3; do
        rm -f "$wav"
        log="$work/$format/$name-export.log"
        status=0
        bounded ardour7-export -b float -o "$wav" "$work/$format/session" tombelo || status=$?
        # About one export in forty aborts at its end in glibc's heap check, while Ardour frees
        # its export channels (PortExportChannel), in both formats; whose write corrupts the heap
        # is not known yet. Such an export is said and made once more; a second abort fails.
        if [ $status -eq 134 ] && grep -qE 'free\(\)|double free|corruption' "$log"; then
            echo "NOTE: $format: ardour7-export aborted in glibc's heap check; exporting again:"
            grep -E 'free\(\)|double free|corruption' "$log" | head -n 1
            rm -f "$wav"
            status=0
            bounded ardour7-export -b float -o "$wav" "$work/$format/session" tombelo || status=$?
        fi
        if [ $status -ne 0 ] || [ ! -s "$wav" ]; then
            echo "FAIL: $format: ardour7-export did not export the session (exit status $status):"
            tail -n 20 "$log"
            failed=1
            return 1
        fi
        status=0
        step "$format" "$plugin" "$name" "$wav" || status=$?
        [ $status -eq 2 ] || return $status
    done
    echo "FAIL: $format: $name: bar 1 was still incomplete in the third export"
    failed=1
}

for format in $formats; do
    case $format in
        LV2) plugin=$lv2_uri ;;
        VST3)
            # Ardour's session tool does not look for new VST3 bundles itself: Ardour's own
            # scanner indexes the bundle into the plug-in cache it reads at start.
            if ! LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -v "$HOME/.vst3/$variant.vst3" \
                >"$work/vst3-scan.log" 2>&1; then
                echo "FAIL: VST3: Ardour's scanner cannot index the bundle:"
                tail -n 20 "$work/vst3-scan.log"
                failed=1
                continue
            fi
            plugin=$vst3_name
            [ -n "$plugin" ] ||
                plugin=$(sed -n 's/^\[Info\]: Found Plugin: //p' "$work/vst3-scan.log" | head -n 1)
            ;;
        *) echo "ardour-test.sh: unknown format $format" >&2; exit 2 ;;
    esac
    mkdir -p "$work/$format"
    step "$format" "$plugin" create || continue
    recorded "$format" "$plugin" tempo-map || true
    step "$format" "$plugin" reopen || continue
    recorded "$format" "$plugin" program-change || true
done

if [ $failed -ne 0 ]; then
    echo "Ardour test: FAILED"
    exit 1
fi
[ $skipped -eq 0 ] || skip "Ardour could not start its engine and create a session"
echo "Ardour test: all checks passed ($formats)"
