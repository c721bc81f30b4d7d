#!/usr/bin/env bash
# How long quitting takes, under a private X server with a window manager: Ctrl+Q in the main window
# without an export, and Ctrl+Q while an album of 40 photos of 4000 x 3000 is exported for a social
# preset. For each, the time from the key until no window of the program is shown, and until the
# process has ended (10 ms steps, best of three), and whether the export left anything in the
# destination (its work folder is to be removed before the process ends).
# Usage: bench/shell/run_quit_bench.sh [BUILD_DIR]. Needs Xvfb, openbox, xdotool and ImageMagick.
# Never part of the test run.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
APP=$BUILD/bin/quillmere
TOOL=$BUILD/platform/photos/photo-library
for c in Xvfb openbox xdotool convert; do
  command -v $c >/dev/null || { echo "run_quit_bench: $c is needed" >&2; exit 2; }
done

base=${XDG_CACHE_HOME:-$HOME/.cache}
mkdir -p "$base"
work=$(mktemp -d "$base/quillmere-quit-bench.XXXXXX")
xpid="" wmpid="" apid=""
cleanup() {
  [ -z "$apid" ] || kill "$apid" 2>/dev/null || true
  [ -z "$wmpid" ] || kill "$wmpid" 2>/dev/null || true
  [ -z "$xpid" ] || kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "making a library of 40 photos of 4000 x 3000…" >&2
mkdir -p "$work/src"
convert -size 4000x3000 xc: +noise Random -quality 90 "$work/src/base.jpg"
for i in $(seq 1 40); do cp "$work/src/base.jpg" "$work/src/IMG_$i.jpg"; done
rm "$work/src/base.jpg"
HOME=$work QUILLMERE_PHOTO_LIBRARY=$work/library PHOTO_LIBRARY_AUTHORIZATION=authorized \
  "$TOOL" import --album Velke "$work/src"/*.jpg >/dev/null

for n in $(seq 150 190); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=$n; break; }; done
Xvfb ":$disp" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done
export DISPLAY=":$disp"
openbox >/dev/null 2>&1 &
wmpid=$!
sleep 0.5

shown() { xdotool search --onlyvisible --name 'Quillmere|Twinfold|Filtry' 2>/dev/null | head -1; }

# run EXPORT: prints "<windows gone ms> <process ended ms> <entries left in the destination>".
run() {
  local export=$1 home log t0 now gone="" ended=""
  home=$(mktemp -d "$work/home.XXXXXX")
  mkdir -p "$home/run" "$home/out" && chmod 700 "$home/run"
  log=$home/log
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    QUILLMERE_PHOTO_LIBRARY="$work/library" PHOTO_LIBRARY_AUTHORIZATION=authorized "$APP" >"$log" 2>&1 &
  apid=$!
  for _ in $(seq 100); do [ -n "$(shown)" ] && break; sleep 0.1; done
  sleep 2
  if [ "$export" = yes ]; then
    # The format picker, the first social preset, the folder button, the destination typed in.
    xdotool search --onlyvisible --name Quillmere windowactivate --sync 2>/dev/null || true
    xdotool mousemove 939 510 click 1; sleep 1; xdotool key Down; sleep 0.3; xdotool key Return; sleep 0.5
    xdotool mousemove 907 584 click 1; sleep 1.5
    xdotool type --delay 20 "$home/out"; xdotool key Return; sleep 1
    grep -q . <(ls -A "$home/out") || echo "run_quit_bench: the export did not start" >&2
  fi
  t0=$(date +%s%N)
  xdotool key ctrl+q
  for _ in $(seq 1000); do
    now=$(date +%s%N)
    if [ -z "$gone" ] && [ -z "$(shown)" ]; then gone=$(( (now - t0) / 1000000 )); fi
    # Ended once it is gone or a zombie waiting for this script.
    st=$(ps -o stat= -p "$apid" 2>/dev/null || true)
    if [ -z "$ended" ] && { [ -z "$st" ] || [ "${st#Z}" != "$st" ]; }; then ended=$(( (now - t0) / 1000000 )); fi
    [ -n "$gone" ] && [ -n "$ended" ] && break
    sleep 0.01
  done
  wait "$apid" 2>/dev/null || true
  apid=""
  echo "${gone:--} ${ended:--} $(ls -A "$home/out" | wc -l)"
}

printf "%-26s %14s %14s %s\n" "" "windows gone" "process ended" "left behind"
for export in no yes; do
  bestGone="" bestEnded="" left=0
  for _ in 1 2 3; do
    read -r g e l < <(run $export)
    if [ "$g" != "-" ] && { [ -z "$bestGone" ] || [ "$g" -lt "$bestGone" ]; }; then bestGone=$g; fi
    if [ "$e" != "-" ] && { [ -z "$bestEnded" ] || [ "$e" -lt "$bestEnded" ]; }; then bestEnded=$e; fi
    [ "$l" = 0 ] || left=$l
  done
  label=$([ $export = yes ] && echo "Ctrl+Q during an export" || echo "Ctrl+Q")
  printf "%-26s %11s ms %11s ms %s\n" "$label" "${bestGone:--}" "${bestEnded:--}" "$left"
done
echo "goals: windows gone within 300 ms without an export, within 1000 ms with one; nothing left behind"
