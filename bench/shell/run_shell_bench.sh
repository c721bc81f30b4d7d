#!/usr/bin/env bash
# The program with its windows against the program without them, over an empty library and one of
# 100,000 assets:
#   - the time from starting quillmere to the main window's first paint (under a private X server,
#     read from the program's own log line; 10 ms steps);
#   - the resident memory of the process once the metadata pass has ended, with and without windows;
#   - from quillmere-shell-bench: the in-process first paint and the longest main-thread stall during
#     refreshes.
# Usage: bench/shell/run_shell_bench.sh [BUILD_DIR]. Needs Xvfb. Never part of the test run.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
APP=$BUILD/bin/quillmere
HOST=$BUILD/bin/quillmere-extension
GEN=$BUILD/bench/e2e/quillmere-e2e-library
BENCH=$BUILD/bench/shell/quillmere-shell-bench
command -v Xvfb >/dev/null || { echo "run_shell_bench: Xvfb is needed (apt-get install xvfb)" >&2; exit 2; }

base=${XDG_CACHE_HOME:-$HOME/.cache}
mkdir -p "$base"
work=$(mktemp -d "$base/quillmere-shell-bench.XXXXXX")
xpid=""
apps=()
cleanup() {
  for p in "${apps[@]}"; do kill "$p" 2>/dev/null || true; done
  # Hosts started for this run's homes (each in a session of its own), found by their mount folder.
  for p in $(pgrep -f -- "$work/" || true); do kill "$p" 2>/dev/null || true; done
  [ -z "$xpid" ] || kill "$xpid" 2>/dev/null || true
  sleep 1
  for m in $(grep -o -- "$work/[^ ]*" /proc/mounts || true); do fusermount3 -u "$(printf '%b' "$m")" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating a library of 100,000 assets…" >&2
PHOTO_LIBRARY_AUTHORIZATION=authorized HOME=$work "$GEN" generate "$work/large" 100000 40 200 1 "$work/gen" >/dev/null
mkdir -p "$work/empty"

for n in $(seq 150 190); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=$n; break; }; done
Xvfb ":$disp" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done

# run MODE LIBRARY: starts quillmere in a fresh home, waits for the metadata pass, prints
# "<first paint ms or -> <rss kB>".
run() {
  local mode=$1 library=$2 home log pid paint rss
  home=$(mktemp -d "$work/home.XXXXXX")
  mkdir -p "$home/run" && chmod 700 "$home/run"
  log=$home/log
  local envs=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
              XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QUILLMERE_PHOTO_LIBRARY="$library"
              PHOTO_LIBRARY_AUTHORIZATION=authorized QUILLMERE_FILE_PROVIDER_HOST="$HOST")
  if [ "$mode" = windows ]; then
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${envs[@]}" DISPLAY=":$disp" "$APP" >"$log" 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${envs[@]}" "$APP" >"$log" 2>&1 &
  fi
  pid=$!
  apps+=("$pid")
  for _ in $(seq 600); do grep -q "Metadata pass:" "$log" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  paint=$(sed -n 's/.*Main window first painted \([0-9-]*\) ms.*/\1/p' "$log" | head -1)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in $(pgrep -f -- "$home/" || true); do kill "$p" 2>/dev/null || true; done
  echo "${paint:--} $rss"
}

printf "%-28s %14s %14s\n" "" "first paint" "resident"
for lib in empty large; do
  for mode in windows headless; do
    best=""; rss=""
    for _ in 1 2 3; do
      read -r p r < <(run "$mode" "$work/$lib")
      if [ "$p" != "-" ] && { [ -z "$best" ] || [ "$p" -lt "$best" ]; }; then best=$p; fi
      rss=$r
    done
    printf "%-28s %11s ms %11s kB\n" "$lib, $mode" "${best:--}" "$rss"
  done
done
echo
echo "in process, offscreen (empty library):"
"$BENCH" "$work/empty" 5 2>/dev/null | grep -E "first paint|stall"
echo "in process, offscreen (100,000 assets):"
"$BENCH" "$work/large" 5 2>/dev/null | grep -E "assets|first paint|stall|album tree"
