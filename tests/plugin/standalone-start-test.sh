#!/usr/bin/env bash
# standalone-start-test.sh STANDALONE HOST_TEST PROBE: the standalone program as a user starts it,
# on the current X display (run it under with-xvfb.sh), playing through a private JACK server
# (dummy driver, a server name of its own) that our probe listens to.
#
#   1. The program opens; until "Start / Stop" is pressed it is silent.
#   2. Its window (HOST_TEST --gtest_filter=StandaloneWindow.*): no input banner above the
#      panel, the tempo control below it, the tempo field showing the tempo it plays at; then
#      a click on "Start / Stop".
#   3. The program plays the rhythm: the probe hears it.
# Everything started here is stopped on exit; every wait is bounded.
set -euo pipefail
standalone=$1 host_test=$2 probe=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-standalone.XXXXXX")
server="tombelo-standalone-$$-$RANDOM"
jackd_pid="" app_pid=""

# shellcheck source=../common/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/processes.sh"
cleanup() {
    stop_process "$app_pid"
    stop_process "$jackd_pid"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; } >&2
    done
    exit 1
}

# A home of its own: the program's settings choose the JACK server as its audio device.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/.config"
cat >"$HOME/.config/tombelo.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
SETTINGS

export JACK_DEFAULT_SERVER=$server
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
"$probe" --wait-server >"$work/probe-wait.log" 2>&1 || fail "the JACK server did not start"

"$standalone" >"$work/standalone.log" 2>&1 &
app_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^tombelo' | head -n 1) || true
[ -n "$window" ] || fail "no window of the standalone program"

# 1. Silent before START (the probe gives up after 150 cycles of 512 frames without sound).
if "$probe" --target tombelo --audio-only --cycles 150 >"$work/probe-before.log" 2>&1; then
    fail "the program sounds before START: $(tail -n 1 "$work/probe-before.log")"
fi
grep -q '^silent' "$work/probe-before.log" || fail "probe: $(tail -n 1 "$work/probe-before.log")"
echo "before START: $(tail -n 1 "$work/probe-before.log")"

# 2. The window, then START.
TOMBELO_STANDALONE_WINDOW=$window "$host_test" --format=inprocess \
    --gtest_filter=StandaloneWindow.* >"$work/window.log" 2>&1 ||
    fail "the window: $(grep -E 'Failure|Expected|Which is|FAILED' "$work/window.log" | head -n 20)"
grep -q '\[  PASSED  \] 2 tests' "$work/window.log" || fail "the window tests did not run"

# 3. The rhythm plays.
"$probe" --target tombelo --audio-only --cycles 1500 --record "$work/after.wav" \
    >"$work/probe-after.log" 2>&1 || fail "silent after START: $(tail -n 1 "$work/probe-after.log")"
echo "after START: $(tail -n 1 "$work/probe-after.log")"
echo "3 passed, 0 failed"
