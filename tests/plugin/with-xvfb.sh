#!/usr/bin/env bash
# with-xvfb.sh COMMAND...: runs the command on a private Xvfb server of its own (no window
# manager, 1280 x 800, 24 bits), then stops the server. The command's exit status is the script's.
#
# The server takes the first free display from :90 up, never :0: JUCE connects to :0.0 when
# DISPLAY is empty, so a test without a display of its own must not find one of ours there.
#
# JUCE looks up the window manager's atoms without creating them and then uses them as they
# are, so on a bare server it would send atom 0 and fail (BadAtom). The script creates them
# first; the server keeps them (-noreset) after xprop has gone.
set -euo pipefail

command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed" >&2; exit 1; }
log=$(mktemp)
server=""
trap '[ -z "$server" ] || { kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; }; rm -f "$log"' EXIT

for number in $(seq 90 189); do
  [ -e "/tmp/.X$number-lock" ] && continue
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >"$log" 2>&1 &
  server=$!
  # Up when its socket answers and the display's lock names it: two scripts that start a server
  # on the same free number at once both get an answer, from the one server that won the lock.
  for _ in $(seq 100); do
    kill -0 $server 2>/dev/null || break
    if DISPLAY=":$number" xprop -root >/dev/null 2>&1; then
      [ "$(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null)" = "$server" ] && break 2
      break
    fi
    sleep 0.1
  done
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  server=""
done
if [ -z "$server" ]; then
  echo "with-xvfb: no Xvfb server could be started" >&2
  cat "$log" >&2
  exit 1
fi

export DISPLAY=":$number"
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
  _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE \
  _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS \
  _NET_WM_ALLOWED_ACTIONS; do
  xprop -root -f TOMBELO_ATOM 32a -set TOMBELO_ATOM "$atom"
done
xprop -root -remove TOMBELO_ATOM
status=0
"$@" || status=$?
exit $status
