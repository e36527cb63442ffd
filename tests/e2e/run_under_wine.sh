#!/usr/bin/env bash
# Runs the Windows build under Wine: first the platform layer's own checks
# (winplatform_tests.exe), then the end-to-end suite of the Linux build against server.exe.
#
# Usage: tests/e2e/run_under_wine.sh BUILD_DIR WIN_BUILD_DIR [e2e_tests arguments...]
#   BUILD_DIR      the Linux build (its e2e_tests is the test driver)
#   WIN_BUILD_DIR  the Windows build (server.exe, winplatform_tests.exe)
# Needs root: the suite makes network namespaces and listens on port 80.
# WINE64 and WINESERVER may name other Wine binaries.
#
# Wine creates every socket inside wineserver, one per prefix, so a server's sockets live in
# the network namespace where that prefix's wineserver was started. The suite gives each
# server a namespace of its own, so each server also gets a prefix of its own: the run makes
# one fresh prefix with wineboot, and every server start (this script again, with --serve)
# clones it (hard links for the large drive_c, copies of the registry files) and starts
# server.exe there. All prefixes live in one temporary directory; their wineservers are
# ended and the directory removed when the run ends.
set -uo pipefail

wine64=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}

# One server start, called by the suite: SRV_WINE_TEMPLATE is the fresh prefix, SRV_WINE_WORK
# the run's directory.
if [ "${1:-}" = "--serve" ]; then
  prefix=$(mktemp -d "$SRV_WINE_WORK/server-XXXXXX") || exit 125
  cp -al "$SRV_WINE_TEMPLATE/drive_c" "$prefix/" &&
    cp -a "$SRV_WINE_TEMPLATE/dosdevices" "$SRV_WINE_TEMPLATE"/*.reg "$SRV_WINE_TEMPLATE/.update-timestamp" "$prefix/" ||
    exit 125
  export WINEPREFIX=$prefix
  exec "$wine64" "$2"
fi

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR WIN_BUILD_DIR [e2e_tests arguments...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
win=$(cd "$2" && pwd) || exit 2
shift 2

for f in "$wine64" "$wineserver" "$build/e2e_tests" "$win/server.exe" "$win/winplatform_tests.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done

work=$(mktemp -d /tmp/srv-wine-XXXXXX) || exit 2
export WINEPREFIX="$work/prefix"
export SRV_WINE_TEMPLATE="$WINEPREFIX" SRV_WINE_WORK="$work"
# Quiet, and no offer to install Mono (there is no one to answer it). The HTML engine stays:
# its set-up is what writes the registry's "Content Type" values.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree="
# Wine maps Unix file names to UTF-16 through the locale's character set: a bare
# environment (no LANG) would turn every non-ASCII name into another one.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

stop_wineserver() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
}
# Wine's helper processes (winedevice.exe) of a server that was killed can outlive their
# wineserver; end every other process that still runs in one of this run's prefixes.
kill_leftovers() {
  local environ var pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    while IFS= read -r -d '' var; do
      if [[ $var == "WINEPREFIX=$work/"* ]]; then
        kill -KILL "$pid" 2>/dev/null
        break
      fi
    done 2>/dev/null <"$environ"
  done
}
cleanup() {
  for p in "$work"/prefix "$work"/server-*; do
    [ -d "$p" ] && WINEPREFIX=$p stop_wineserver
  done
  kill_leftovers
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Wine prefix: $WINEPREFIX"
if ! "$wine64" wineboot --init >"$work/wineboot.log" 2>&1; then
  echo "wineboot failed:" >&2
  tail -20 "$work/wineboot.log" >&2
  exit 1
fi
stop_wineserver
grep -q '"Content Type"' "$WINEPREFIX/system.reg" 2>/dev/null ||
  { echo "wineboot left no registry with media types" >&2; exit 1; }

# The platform checks listen on a loopback port of their own: give them a private network,
# so that their wineserver cannot hold anything of the machine's.
echo "== winplatform_tests.exe"
unshare --net sh -c 'ip link set lo up && cd "$1" && "$2" "$3"' sh "$work" "$wine64" "$win/winplatform_tests.exe"
platform_status=$?
stop_wineserver
if [ $platform_status -ne 0 ]; then
  echo "winplatform_tests.exe failed (status $platform_status)"
fi

echo "== end-to-end suite against server.exe"
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
SRV_SERVER_CMD="bash $script --serve $win/server.exe" SRV_PLATFORM=windows "$build/e2e_tests" "$@"
e2e_status=$?

[ $platform_status -eq 0 ] && [ $e2e_status -eq 0 ]
