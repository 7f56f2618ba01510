#!/usr/bin/env bash
# Runs the host-torture program of HOST_BUILD on the "tombelo Multi" bundles of BUNDLE_BUILD, one
# format after the other, with the options given (--sessions=N, --seed=S, --steps=N, ...):
#
#   tests/torture/run-torture.sh HOST_BUILD BUNDLE_BUILD [OPTIONS...]
#
# The bundles may be built with sanitizers while the host is not (a host of JUCE's hosting under
# AddressSanitizer would cost a build of its own): the sanitizer runtimes a bundle links are then
# loaded into the host first, as they must be, and report what the plug-in does wrong. The
# runtimes' options default to no leak check (JUCE's LV2 hosting leaks of its own, and a VST3
# module is unloaded before the check could name its allocations) and a stop at the first
# undefined behaviour. Exits non-zero when a session of either format fails.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 HOST_BUILD BUNDLE_BUILD [OPTIONS...]" >&2; exit 2; }
host_build=$1 bundle_build=$2
shift 2
host="$host_build/bin/tombelo-torture"
[ -x "$host" ] || { echo "$0: no $host (target tombelo_torture_host)" >&2; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for format in VST3 LV2; do
  if [ $format = VST3 ]; then
    bundle="$bundle_build/plugins/VST3/tombelo-multi.vst3"
    binary=$(find "$bundle/Contents" -name '*.so' | head -n 1)
  else
    bundle="$bundle_build/plugins/LV2/tombelo-multi.lv2"
    binary=$(find "$bundle" -maxdepth 1 -name '*.so' | head -n 1)
  fi
  [ -n "$binary" ] || { echo "$0: no $format bundle in $bundle_build" >&2; exit 2; }
  runtimes=$(ldd "$binary" | awk '/lib(a|ub|t)san\.so/ { print $3 }' | sort -u | paste -sd ' ' -)
  env ${runtimes:+LD_PRELOAD="$runtimes"} "$host" --format=$format --bundle="$bundle" "$@" ||
    status=1
done
exit $status
