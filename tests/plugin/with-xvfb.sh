#!/usr/bin/env bash
# with-xvfb.sh COMMAND...: runs the command on a private Xvfb server of its own (no window
# manager, 1280 x 800, 24 bits), then stops the server. The command's exit status is the script's.
#
# JUCE looks up the window manager's atoms without creating them and then uses them as they
# are, so on a bare server it would send atom 0 and fail (BadAtom). The script creates them
# first; the server keeps them (-noreset) after xprop has gone.
set -euo pipefail

command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed" >&2; exit 1; }
work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
if ! read -r -t 30 number <"$work/display"; then
  echo "with-xvfb: the server did not start" >&2
  cat "$work/xvfb.log" >&2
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
