#!/bin/bash
# Installing over an earlier install whose "tombelo" bundles hold a copy of the demo data beside
# their binaries, with a kit of the user's own put in among it: the demo copy goes, the user's
# files stay as they were, and the install names them.
#
# Usage: OldBundleDataTest.sh <cmake> <build dir> <processor, as in the VST3 bundle's folder name>
set -euo pipefail

cmake=$1
build=$2
processor=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

vst3_binary_dir=$prefix/lib/vst3/tombelo.vst3/Contents/$processor-linux
lv2_bundle=$prefix/lib/lv2/tombelo.lv2
mkdir -p "$vst3_binary_dir" "$lv2_bundle"

# The earlier layout: both demo folders beside the VST3 binary, the rhythms beside the LV2 one.
cp -R "$build/bin/samples-db" "$build/bin/midi-files" "$vst3_binary_dir/"
cp -R "$build/bin/midi-files" "$lv2_bundle/"
demo_setup=$(cd "$build/bin" && ls samples-db/*SetupData.xml | head -n 1)
demo_rhythm=$(cd "$build/bin" && ls midi-files/*.mid | head -n 1)

# The user's own: a setup file and a sample folder in "samples-db", a rhythm in "midi-files", and
# a demo rhythm the user changed.
user_files=("samples-db/MyKitSetupData.xml" "samples-db/MyKit/Kick_1.wav" "midi-files/My Rhythm.mid"
            "$demo_rhythm")
mkdir -p "$vst3_binary_dir/samples-db/MyKit"
printf '<SetupData/>\n' >"$vst3_binary_dir/samples-db/MyKitSetupData.xml"
head -c 4096 /dev/urandom >"$vst3_binary_dir/samples-db/MyKit/Kick_1.wav"
printf 'MThd' >"$vst3_binary_dir/midi-files/My Rhythm.mid"
printf 'changed' >>"$vst3_binary_dir/$demo_rhythm"
saved=$prefix/saved
mkdir -p "$saved"
for file in "${user_files[@]}"; do
    mkdir -p "$saved/$(dirname "$file")"
    cp "$vst3_binary_dir/$file" "$saved/$file"
done

# Everything installs in the one default component; naming it keeps the build's own
# install_manifest.txt, which a plain install would overwrite with this test's files.
output=$("$cmake" --install "$build" --prefix "$prefix" --component Unspecified 2>&1) ||
    fail "install failed: $output"

# The demo copy is gone: what stays beside the VST3 binary is the user's, byte for byte.
left=$(cd "$vst3_binary_dir" && find samples-db midi-files -type f | sort)
expected=$(printf '%s\n' "${user_files[@]}" | sort)
[ "$left" = "$expected" ] || fail "beside the VST3 binary: expected
$expected
found
$left"
for file in "${user_files[@]}"; do
    cmp -s "$saved/$file" "$vst3_binary_dir/$file" || fail "$file changed"
    grep -qF "$vst3_binary_dir/$file" <<<"$output" || fail "the install does not name $file: $output"
done
[ ! -e "$vst3_binary_dir/$demo_setup" ] || fail "$demo_setup is still there"
grep -qF "$vst3_binary_dir/$demo_setup" <<<"$output" && fail "the install names $demo_setup as kept"

# The LV2 bundle held only the demo copy: no folder of it is left.
[ ! -e "$lv2_bundle/midi-files" ] || fail "the LV2 bundle's midi-files is still there"
grep -E '^  /' <<<"$output" | grep -qF "$lv2_bundle/" && fail "the install keeps something of the LV2 bundle"

# And the new bundles are in place.
for binary in "$vst3_binary_dir/tombelo.so" "$lv2_bundle/libtombelo.so" \
    "$prefix/lib/vst3/tombelo-multi.vst3/Contents/$processor-linux/tombelo-multi.so"; do
    [ -f "$binary" ] || fail "$binary was not installed"
done
