#!/usr/bin/env bash
# package-test.sh DEB BUILD_DIR
#
# Checks the Debian package DEB as a user's machine would see it, without installing it: unpacked
# with dpkg-deb into an empty root, the renderer lists the demo library and renders a pattern that
# is sample for sample the build's own render, finding the data only through XDG_DATA_DIRS (and
# not at all without it); lv2info reads the unpacked LV2 bundles of "tombelo" and "tombelo Multi";
# and the plug-in host test of BUILD_DIR loads and plays the unpacked VST3 and LV2 bundles of
# both, which find their data the same way.
# Every folder a user's settings or data could come from is a fresh empty one.
set -euo pipefail
deb=$1
build=$2
lv2_uri="https://pelmora-audio.example/plugins/tombelo"
multi_lv2_uri="https://pelmora-audio.example/plugins/tombelo-multi"

work=$(mktemp -d "${TMPDIR:-/tmp}/tombelo-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root" "$work/home"
dpkg-deb -x "$deb" "$root"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# The layout: one copy of the data, bundles without any.
for path in usr/bin/tombelo usr/share/man/man1/tombelo.1.gz usr/share/doc/tombelo/copyright \
  usr/lib/vst3/tombelo.vst3/Contents/x86_64-linux/tombelo.so usr/lib/lv2/tombelo.lv2/manifest.ttl \
  usr/lib/lv2/tombelo.lv2/libtombelo.so \
  usr/lib/vst3/tombelo-multi.vst3/Contents/x86_64-linux/tombelo-multi.so \
  usr/lib/lv2/tombelo-multi.lv2/manifest.ttl usr/lib/lv2/tombelo-multi.lv2/libtombelo-multi.so \
  usr/share/tombelo/samples-db/DemoSetupData.xml \
  usr/share/tombelo/midi-files/1-Maqsum.mid; do
  [ -s "$root/$path" ] || fail "$path is missing or empty"
done
copies=$(find "$root" -name samples-db -o -name midi-files | sed "s|^$root/||" | sort | tr '\n' ' ')
[ "$copies" = "usr/share/tombelo/midi-files usr/share/tombelo/samples-db " ] ||
  fail "data folders in the package: $copies"
ok "layout"

user_env=(env -u LV2_PATH HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
  XDG_CONFIG_DIRS="$work/home/config-dirs" XDG_DATA_HOME="$work/home/data")
installed=("${user_env[@]}" XDG_DATA_DIRS="$work/none:$root/usr/share")

# The renderer finds the installed data through XDG_DATA_DIRS and nowhere else.
list=$("${installed[@]}" "$root/usr/bin/tombelo" list) || fail "tombelo list failed"
rows=$(printf '%s\n' "$list" | grep -c ' - ' || true)
printf '%s\n' "$list" | grep -q '^  0  1-Maqsum  *Maqsum - Basic ' &&
  [ "$rows" -ge 38 ] || fail "tombelo list shows $rows patterns:
$list"
status=0
"${user_env[@]}" XDG_DATA_DIRS="$work/none" "$root/usr/bin/tombelo" list \
  >/dev/null 2>"$work/no-data.txt" || status=$?
[ "$status" = 1 ] && grep -q 'no rhythm patterns' "$work/no-data.txt" ||
  fail "without the data in XDG_DATA_DIRS: status $status, $(cat "$work/no-data.txt")"
ok "tombelo list: $rows patterns from the unpacked usr/share/tombelo"

render=(render --pattern "Saidi - Fill" --bars 2 --rate 44100)
summary=$("${installed[@]}" "$root/usr/bin/tombelo" "${render[@]}" -o "$work/packaged.wav") ||
  fail "tombelo render failed"
"${user_env[@]}" "$build/bin/tombelo" "${render[@]}" -o "$work/built.wav" >/dev/null
case "$summary" in
*"peak "*) ;;
*) fail "render summary: $summary" ;;
esac
cmp -s "$work/packaged.wav" "$work/built.wav" ||
  fail "the packaged render differs from the build's"
ok "tombelo render: $summary"

# lv2info reads the unpacked bundle as any LV2 host does (the system's LV2 folder after it holds
# the specifications that name the plug-in classes).
# "tombelo" has two audio outputs, "tombelo Multi" four.
check_lv2info() { # URI, bundle name, plug-in name, audio ports
  local info
  info=$(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" lv2info "$1" 2>&1) || fail "lv2info $1: $info"
  for expected in "Bundle: *file://$root/usr/lib/lv2/$2/\$" "Name: *$3\$" \
    'Class: *Instrument Plugin$' 'Symbol: *audio_out_2$'; do
    printf '%s\n' "$info" | grep -Eq "^[[:space:]]*$expected" || fail "lv2info $1: no $expected"
  done
  [ "$(printf '%s\n' "$info" | grep -c 'lv2core#AudioPort')" = "$4" ] ||
    fail "lv2info $1: not $4 audio ports"
}
check_lv2info "$lv2_uri" tombelo.lv2 tombelo 4
check_lv2info "$multi_lv2_uri" tombelo-multi.lv2 "tombelo Multi" 6
ok "lv2info"

# The plug-in host test, on the unpacked bundles: it compares what they play with the engine of
# the build playing the build's demo data, so the installed data must be the same.
host_test=$(find "$build/tests/plugin" -type f -name 'tombelo_plugin_host_test' -perm -u+x | head -1)
[ -n "$host_test" ] || { fail "no plug-in host test in $build"; }
if [ -n "$host_test" ]; then
  for run in VST3:tombelo LV2:tombelo VST3:tombelo-multi LV2:tombelo-multi; do
    format=${run%%:*} product=${run#*:}
    if [ "$format" = VST3 ]; then bundle="$root/usr/lib/vst3/$product.vst3"; else
      bundle="$root/usr/lib/lv2/$product.lv2"
    fi
    variant=() filter='PluginHost.*'
    if [ "$product" = tombelo-multi ]; then
      variant=(--multi) filter='PluginHost.Scan*:PluginHost.Room*:PluginHost.Plays*'
    fi
    log="$work/host-$format-$product.txt"
    if "${installed[@]}" "$host_test" --format=$format "${variant[@]}" --bundle="$bundle" \
      --gtest_filter="$filter" >"$log" 2>&1; then
      ok "plug-in host test, unpacked $format bundle $product: $(grep -E '^\[  PASSED  \]' "$log")"
    else
      cat "$log" >&2
      fail "plug-in host test, unpacked $format bundle $product"
    fi
  done
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package test passed: $deb"
