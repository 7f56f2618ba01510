#!/usr/bin/env bash
# standalone-x11-test.sh STANDALONE HOST_TEST SHOT: starts the standalone program on the current
# X display, waits for its window, takes a picture of it into SHOT and checks that the editor's
# panel is in it. Run it under with-xvfb.sh.
set -euo pipefail
standalone=$1 host_test=$2 shot=$3

"$standalone" >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^tombelo' | head -n 1)
[ -n "$window" ] || { echo "no window of the standalone program" >&2; exit 1; }
# The editor paints some time after the window shows, later on a loaded machine.
for _ in $(seq 20); do
  sleep 1
  "$host_test" --screenshot="$window" "$shot"
  "$host_test" --find-panel="$shot" && exit 0
done
exit 1
