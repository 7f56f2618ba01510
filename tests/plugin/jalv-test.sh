#!/usr/bin/env bash
# The LV2 bundle in hosts that are not built on JUCE: lv2info reads its description, and jalv
# runs it on a private JACK server (dummy driver, a server name of its own) while our probe
# client sends it MIDI, runs the JACK transport and records what it plays.
#
#   jalv-test.sh PROBE STATE_WRITER LV2_BUNDLE PLUGIN_URI [NAME [room]]
#
# NAME is the plug-in's name (default tombelo); "room" says it has the "Room" ports, as
# "tombelo Multi" has (cases marked "room" run only then).
#
# Case 1: a note sent over JACK MIDI sounds ("Start / Stop" off, transport stopped).
# Case 2: with "Start / Stop" active and the transport rolling at 120 beats per minute, the
#         pattern plays without any note. "Start / Stop" comes in a saved state that jalv
#         restores at start (-l): the plug-in's own state alone, without values for the
#         control ports (as a session saved before the parameters were ports has it), so this
#         also shows that such a state keeps its values while the ports stay at their defaults,
#         in a host not built on JUCE.
# Case 3 (room): the same with "Reverb" at 0.5: the room channels ring on the "Room" ports (audio
#         outputs 3 and 4), which the probe listens to alone.
# Everything started here is stopped on exit; every wait is bounded.
set -euo pipefail

probe=$1
state_writer=$2
bundle=$3
uri=$4
plugin_name=${5:-tombelo}
room=${6:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-jalv.XXXXXX")
server="tombelo-test-$$-$RANDOM"
jackd_pid=""
jalv_pid=""

# shellcheck source=../common/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common/processes.sh"

cleanup() {
    exec 3>&- 2>/dev/null || true
    stop_process "$jalv_pid"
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

# The built bundle first, then the LV2 specifications, which name the plug-in classes.
export LV2_PATH
LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"

# --- The description as lilv reads it.
lv2info "$uri" >"$work/lv2info.log" 2>&1 || fail "lv2info cannot read $uri"
expect_info() { # description, extended regular expression
    grep -Eq "$2" "$work/lv2info.log" || fail "lv2info: $1"
}
expect_info "the built bundle" "^[[:space:]]*Bundle:[[:space:]]+file://$(realpath "$bundle")/\$"
expect_info "name" "^[[:space:]]*Name:[[:space:]]+$plugin_name\$"
expect_info "instrument class" '^[[:space:]]*Class:[[:space:]]+Instrument Plugin$'
expect_info "maker" '^[[:space:]]*Author:[[:space:]]+Pelmora Audio$'
# Two audio inputs, two audio outputs, the two outputs of the "Room" bus (room), and the event
# input that takes MIDI and time positions (jalv gives the plug-in a JACK MIDI port for it only
# when it takes MIDI; the probe needs it).
ports=(audio_in_1 audio_in_2 audio_out_1 audio_out_2 in)
[ "$room" = room ] && ports+=(audio_out_3 audio_out_4)
for port in "${ports[@]}"; do
    expect_info "port $port" "Symbol:[[:space:]]+$port\$"
done
audio_ports=$([ "$room" = room ] && echo 6 || echo 4)
[ "$(grep -c 'lv2core#AudioPort' "$work/lv2info.log")" -eq "$audio_ports" ] ||
    fail "lv2info: $audio_ports audio ports"
if [ "$room" = room ]; then
    # The room's ports are named after their bus, and a host may leave them unconnected.
    for name in "Room Left" "Room Right"; do
        grep -A3 -E "Symbol:[[:space:]]+audio_out_[34]\$" "$work/lv2info.log" |
            grep -Eq "Name:[[:space:]]+$name\$" || fail "lv2info: a port named $name"
    done
    [ "$(grep -c 'lv2core#connectionOptional' "$work/lv2info.log")" -ge 2 ] ||
        fail "lv2info: the room's ports are optional"
fi
# Hosts that sort their plug-ins by class before loading any description read the manifest
# alone: it must name the instrument class too.
mkdir -p "$work/manifest-only/tombelo.lv2"
cp "$bundle/manifest.ttl" "$work/manifest-only/tombelo.lv2/"
LV2_PATH="$work/manifest-only:/usr/lib/lv2" lv2info "$uri" >"$work/lv2info-manifest.log" 2>&1 ||
    true
grep -Eq '^[[:space:]]*Class:[[:space:]]+Instrument Plugin$' "$work/lv2info-manifest.log" ||
    fail "the manifest alone does not name the instrument class"


# --- A private JACK server.
export JACK_DEFAULT_SERVER=$server
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
"$probe" --wait-server >"$work/probe-wait.log" 2>&1 || fail "the JACK server did not start"

# Runs jalv with the given options and the probe with its own; jalv reads its commands from a
# pipe that stays open until the case ends, then quits at the end of its input.
run_case() { # name, jalv options..., --, probe options...
    local name=$1
    shift
    local jalv_options=()
    while [ "$1" != "--" ]; do
        jalv_options+=("$1")
        shift
    done
    shift
    local client="tombelo-$name"
    rm -f "$work/jalv.in"
    mkfifo "$work/jalv.in"
    exec 3<>"$work/jalv.in"
    jalv -n "$client" -x "${jalv_options[@]}" "$uri" <"$work/jalv.in" 3>&- \
        >"$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    if ! "$probe" --target "$client" --record "$work/$name.wav" "$@" \
        >"$work/probe-$name.log" 2>&1; then
        fail "$name: $(tail -n 1 "$work/probe-$name.log")"
    fi
    echo "$name: $(tail -n 1 "$work/probe-$name.log")"
    # The end of its input ends jalv; a kill only if it does not go.
    exec 3>&-
    local i
    for i in $(seq 50); do
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_process "$jalv_pid"
    jalv_pid=""
}

run_case note -- --note 38 --cycles 3000
"$state_writer" --write-lv2-state="$work/start-stop-active" >"$work/state-writer.log" 2>&1 ||
    fail "cannot write the state with \"Start / Stop\" active"
run_case pattern -l "$work/start-stop-active" -- --transport --cycles 3000
cases=2
if [ "$room" = room ]; then
    "$state_writer" --write-lv2-room-state="$work/room" >"$work/state-writer.log" 2>&1 ||
        fail "cannot write the state with \"Reverb\" up"
    run_case room -l "$work/room" -- --transport --outputs 3 --cycles 3000
    cases=3
fi

echo "$cases passed, 0 failed"
