#!/usr/bin/env bash
# The whole path end to end, as its users meet it: a generated photo library served by the real
# "quillmere" and mounted by the real "quillmere-extension", measured with ls, find, cat and the photo
# library beside the same files as a plain folder tree on the same disk. Prints one table.
#
#   bench/e2e/run_e2e_bench.sh [--assets N | --sizes N1,N2,...] [--albums K] [--album-size S] [--video-mb M] [--build DIR]
#
# With --sizes, one run per size (each its own library and home) and then one line per size: the
# walks as ratios to plain, the largest folder listed cold, both programs' memory after each walk, and
# (as root) a walk of each tree with the kernel's names and inodes dropped, as ratios to the warm plain walk.
# Defaults: 100,000 assets, 3 albums of 10,000, a 200 MiB video, the build in ./build (or
# $QUILLMERE_BUILD_DIR). Try --assets 5000 --album-size 2000 first. Everything runs in a private
# temporary home that is removed at the end; nothing touches the real home directory.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: bench/e2e/run_e2e_bench.sh [--assets N | --sizes N1,N2,...] [--albums K] [--album-size S] [--video-mb M] [--walks W] [--build DIR]
Generates a photo library, serves it with the real quillmere and quillmere-extension in a private
temporary home, and times ls, find (W walks, default 3), cat and a rename through the mount beside the
same tree as plain files; prints each figure beside its goal. Both videos are dropped from the page
cache the same way before their first read (and the share still cached is printed); the second read
of the mount is held beside the same file on tmpfs. Run as root, it also walks both trees once with
the kernel's names and inodes dropped (the host keeping its listings): the floor of a first walk on
this machine. The temporary home is removed on exit.
--sizes runs once per number of assets and ends with a table of one line per size: each walk as a ratio
to the plain walk, the largest folder listed cold, and both programs' PSS after each walk.
USAGE
}
repo="$(cd "$(dirname "$0")/../.." && pwd)"
walks=3
assets=100000
albums=3
album_size=10000
video_mb=200
build="${QUILLMERE_BUILD_DIR:-$repo/build}"
sizes=""
summary=""
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --assets) assets="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --summary) summary="$2"; shift 2 ;;  # internal: the line of this size is appended there
    --albums|--album-size|--video-mb|--walks|--build) passed+=("$1" "$2") ;;&
    --albums) albums="$2"; shift 2 ;;
    --album-size) album_size="$2"; shift 2 ;;
    --video-mb) video_mb="$2"; shift 2 ;;
    --walks) walks="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
build="$(cd "$build" && pwd)"

if [ -n "$sizes" ]; then
  lines="$(mktemp "${TMPDIR:-/tmp}/quillmere-e2e-sizes.XXXXXX")"
  trap 'rm -f "$lines"' EXIT
  status=0
  for size in ${sizes//,/ }; do
    "$0" --assets "$size" "${passed[@]}" --summary "$lines" || status=$?
  done
  echo
  echo "By size (walks: time through the mount / the same walk over the plain tree; PSS after each walk)"
  printf '%-9s %-9s %-28s %-22s %-30s %-30s %s\n' "assets" "entries" "walks / plain" "largest listed cold" "host PSS after walks, MB" "quillmere PSS after walks, MB" "kernel names dropped: mount / plain"
  cat "$lines"
  exit $status
fi
app="$build/bin/quillmere"
host="$build/bin/quillmere-extension"
helper="$build/bench/e2e/quillmere-e2e-library"
for program in "$app" "$host" "$helper"; do
  if [ ! -x "$program" ]; then
    echo "missing $program; build it with: ninja -C $build quillmere quillmere-extension quillmere-e2e-library" >&2
    exit 1
  fi
done
if ! (exec 3<>/dev/fuse) 2>/dev/null; then
  echo "FUSE is not available here (/dev/fuse cannot be opened)" >&2
  exit 1
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-e2e-bench.XXXXXX")"
chmod 700 "$root"
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/run"
export QUILLMERE_PHOTO_LIBRARY="$root/library"
export PHOTO_LIBRARY_AUTHORIZATION=authorized
unset QUILLMERE_FILE_PROVIDER_HOST || true
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$root/work"
mount="$HOME/CloudStorage/Quillmere Web"
plain="$root/plain"
app_pid=""
shm_dir=""

# The host runs detached from us; it is found by its program and its private home.
host_pid() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$host" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "HOME=$HOME" && { echo "${p#/proc/}"; return 0; }
  done
  return 0
}

stop_pid() {  # pid: SIGTERM, then SIGKILL after 15 s
  local pid="$1" i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  set +e
  local hp
  hp="$(host_pid)"
  stop_pid "$app_pid"
  stop_pid "$hp"
  for i in $(seq 100); do mountpoint -q "$mount" 2>/dev/null || break; sleep 0.1; done
  if mountpoint -q "$mount" 2>/dev/null || ! stat "$mount" >/dev/null 2>&1; then fusermount3 -u -z "$mount"; fi
  # Never into a mount that is still there.
  rm -rf --one-file-system "$root"
  [ -z "$shm_dir" ] || rm -rf --one-file-system "$shm_dir"
}
trap cleanup EXIT INT TERM

now_ns() { date +%s%N; }
ms_since() { echo $(( ($(now_ns) - $1) / 1000000 )); }
# Milliseconds of one run of a command (its output discarded).
time_ms() {
  local start
  start=$(now_ns)
  "$@" >/dev/null
  ms_since "$start"
}
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
rss_mb() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo "?"; }
# The proportional share: a page mapped by both programs (their common libraries) counts half in each.
pss_mb() { awk '/^Pss:/ {printf "%.0f", $2 / 1024}' "/proc/$1/smaps_rollup" 2>/dev/null || echo "?"; }
# The share of a file's pages in the page cache (percent), and dropping them (what is left, percent).
cached_pct() { "$helper" cached "$1" 2>/dev/null || echo "?"; }
drop_pct() { "$helper" drop "$1" 2>/dev/null || echo "?"; }
mbps() { awk -v b="$1" -v ms="$2" 'BEGIN { if (ms < 1) ms = 1; printf "%.0f", b / 1048576 / (ms / 1000) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.001; printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN { ok = (op == "<=") ? v <= g : v >= g; print ok ? "met" : "MISSED" }'; }

echo "Generating $assets assets ($albums albums of $album_size, a ${video_mb} MiB video) in $root ..." >&2
gen_start=$(now_ns)
video_source="$("$helper" generate "$QUILLMERE_PHOTO_LIBRARY" "$assets" "$albums" "$album_size" "$video_mb" "$root/work")"
gen_ms=$(ms_since "$gen_start")

echo "Starting quillmere ..." >&2
start=$(now_ns)
# Without a display quillmere connects the location at start, which this benchmark relies on.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" >"$root/quillmere.out" 2>"$root/quillmere.err" &
app_pid=$!
for i in $(seq 1200); do
  mountpoint -q "$mount" 2>/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || { echo "quillmere ended:" >&2; cat "$root/quillmere.err" >&2; exit 1; }
  sleep 0.1
done
mountpoint -q "$mount" || { echo "nothing was mounted at $mount within 120 s" >&2; exit 1; }
mount_ms=$(ms_since "$start")

album="$mount/Alba/Album 01"

# ls -l of an album: the first time after the mount, then warm.
ls_cold=$(time_ms ls -l "$album")
ls_count=$(ls "$album" | wc -l)
ls_warm=$(median3 "$(time_ms ls -l "$album")" "$(time_ms ls -l "$album")" "$(time_ms ls -l "$album")")

# Another album of the same size, cold too, once the start's metadata pass over the library is done.
pass_wait=$(now_ns)
for i in $(seq 1800); do grep -q "Metadata pass" "$root/quillmere.err" 2>/dev/null && break; sleep 0.1; done
pass_ms=$(ms_since "$pass_wait")
ls_cold_after_pass="-"
if [ "$albums" -ge 2 ]; then ls_cold_after_pass=$(time_ms ls -l "$mount/Alba/Album 02"); fi

# The video: first read (fetched from the server) and second read.
video_name="$(ls "$mount/Alba/Video" | head -n 1)"
video="$mount/Alba/Video/$video_name"
video_bytes=$(stat -c %s "$video_source")
# Cold as the plain file is below: the original the server reads (the library's copy and the file it
# was imported from) dropped from the page cache the same way, and checked.
video_originals=$( { echo "$video_source"; find "$QUILLMERE_PHOTO_LIBRARY" -type f -size "${video_bytes}c"; } | sort -u)
first_cached=0
while IFS= read -r original; do
  left=$(drop_pct "$original")
  [ "$left" = "?" ] || [ "$left" -le "$first_cached" ] || first_cached=$left
done <<<"$video_originals"
cat_first=$(time_ms cat "$video")
second_cached=$(cached_pct "$video")
cat_second=$(time_ms cat "$video")
cat_third=$(time_ms cat "$video")
same_video=no
cmp -s "$video" "$video_source" && same_video=yes

# A folder renamed through the photo library by another process, until the mount shows the new name.
rename_ms=$("$helper" rename-folder "$QUILLMERE_PHOTO_LIBRARY" "Výlety" "Cesty" "$mount/Alba/Cesty" || echo "timeout")

hp="$(host_pid)"
rss_app_before_find=$(rss_mb "$app_pid")
rss_host_before_find=$(rss_mb "$hp")

# find over the whole mount: every folder listed.
find_errors="$root/find.err"
start=$(now_ns)
find_status=0
find "$mount" -printf '%y\t%s\t%P\n' >"$root/find.out" 2>"$find_errors" || find_status=$?
find_ms=$(ms_since "$start")
rss_app_walk1=$(rss_mb "$app_pid")
rss_host_walk1=$(rss_mb "$hp")
pss_app_walk1=$(pss_mb "$app_pid")
pss_host_walk1=$(pss_mb "$hp")
echo "walk 1: $find_ms ms, PSS quillmere $pss_app_walk1 MB, host $pss_host_walk1 MB" >&2
walk_ms_all=("$find_ms")
walk_pss_app=("$pss_app_walk1")
walk_pss_host=("$pss_host_walk1")
# Further walks: the second one's time, and the memory after each (flat from the second walk on).
find_second_ms="-"
pss_walk2_total="-"
for walk in $(seq 2 "$walks"); do
  start=$(now_ns)
  find "$mount" -printf '%y\t%s\t%P\n' >/dev/null 2>>"$find_errors" || find_status=$?
  walk_ms=$(ms_since "$start")
  [ "$walk" = 2 ] && find_second_ms=$walk_ms
  walk_total=$(( $(rss_mb "$app_pid" | tr -d '?') + $(rss_mb "$hp" | tr -d '?') ))
  [ "$walk" = 2 ] && pss_walk2_total=$(( $(pss_mb "$app_pid" | tr -d '?') + $(pss_mb "$hp" | tr -d '?') ))
  walk_ms_all+=("$walk_ms")
  walk_pss_app+=("$(pss_mb "$app_pid")")
  walk_pss_host+=("$(pss_mb "$hp")")
  echo "walk $walk: $walk_ms ms, quillmere + host $walk_total MB (RSS); PSS quillmere $(pss_mb "$app_pid") MB, host $(pss_mb "$hp") MB" >&2
done
find_dirs=$(awk -F'\t' '$1 == "d"' "$root/find.out" | wc -l)
find_files=$(awk -F'\t' '$1 == "f"' "$root/find.out" | wc -l)
working_set=$(grep -ci 'working-set' "$root/find.out" || true)

# Resident memory of both programs at the end.
rss_app=$(rss_mb "$app_pid")
rss_host=$(rss_mb "$hp")
pss_app=$(pss_mb "$app_pid")
pss_host=$(pss_mb "$hp")

# What the kernel itself costs: one more walk with the listings the host kept but the kernel's names
# and inodes dropped (it makes a new inode for each entry, as in a first walk), beside the plain tree
# walked the same way below. Within the host's memory budget every listing is still there and this is
# the floor of a first walk; beyond it the host lists again what it let go of. Needs the right to drop
# the caches (root); "-" without it.
can_drop_inodes=false
if [ -w /proc/sys/vm/drop_caches ]; then can_drop_inodes=true; fi
drop_inodes() { sync; echo 2 >/proc/sys/vm/drop_caches; }
find_dropped_ms="-"
if $can_drop_inodes; then
  drop_inodes
  start=$(now_ns)
  find "$mount" -printf '%y\t%s\t%P\n' >/dev/null 2>>"$find_errors" || find_status=$?
  find_dropped_ms=$(ms_since "$start")
  echo "walk with the host's listings, kernel names dropped: $find_dropped_ms ms" >&2
fi

# The largest listing, all its pages through the mount: both programs started again, so that neither
# the host nor the kernel holds it, and listed first thing.
largest="Kompletní knihovna"
relist_ms="-"
stop_pid "$app_pid"
stop_pid "$hp"
for i in $(seq 100); do mountpoint -q "$mount" 2>/dev/null || break; sleep 0.1; done
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" >>"$root/quillmere.out" 2>>"$root/quillmere.err" &
app_pid=$!
for i in $(seq 1200); do mountpoint -q "$mount" 2>/dev/null && break; sleep 0.1; done
if mountpoint -q "$mount" 2>/dev/null; then
  start=$(now_ns)
  largest_count=$(ls -f "$mount/$largest" | wc -l)
  relist_ms=$(ms_since "$start")
fi

# The same tree as a plain folder tree on the same disk: folders, files of the same sizes (sparse),
# and the video as a real copy.
echo "Building the plain tree ..." >&2
mkdir -p "$plain"
awk -F'\t' '$1 == "d" && $3 != "" {print $3}' "$root/find.out" | (cd "$plain" && tr '\n' '\0' | xargs -0 -r mkdir -p)
for size in $(awk -F'\t' '$1 == "f" {print $2}' "$root/find.out" | sort -un); do
  awk -F'\t' -v size="$size" '$1 == "f" && $2 == size {printf "%s%c", $3, 0}' "$root/find.out" |
    (cd "$plain" && xargs -0 -r truncate -s "$size")
done
cp "$video_source" "$plain/Alba/Video/$video_name"
sync
plain_album="$plain/Alba/Album 01"
plain_ls_first=$(time_ms ls -l "$plain_album")
plain_ls_warm=$(median3 "$(time_ms ls -l "$plain_album")" "$(time_ms ls -l "$plain_album")" "$(time_ms ls -l "$plain_album")")
start=$(now_ns)
find "$plain" -printf '%y\t%s\t%P\n' >/dev/null
plain_find_ms=$(ms_since "$start")
plain_find_dropped_ms="-"
if $can_drop_inodes; then
  drop_inodes
  plain_find_dropped_ms=$(time_ms find "$plain" -printf '%y\t%s\t%P\n')
  # Warm again for what follows.
  find "$plain" -printf '%y\t%s\t%P\n' >/dev/null
fi
plain_video="$plain/Alba/Video/$video_name"
plain_cached=$(drop_pct "$plain_video")  # out of the page cache: a cold first read
plain_cat_cold=$(time_ms cat "$plain_video")
plain_warm_cached=$(cached_pct "$plain_video")
plain_cat_warm=$(time_ms cat "$plain_video")
plain_relist_ms="-"
if [ "$relist_ms" != - ]; then
  start=$(now_ns)
  ls -f "$plain/$largest" >/dev/null
  plain_relist_ms=$(ms_since "$start")
fi
# The video on tmpfs as well, read right after it was written there: a plain file system whose page
# cache holds single pages, as the kernel's FUSE page cache does (the plain tree's file system caches
# large folios after a cold read).
tmpfs_speed="-"
if [ -d /dev/shm ] && shm_dir="$(mktemp -d /dev/shm/quillmere-e2e-bench.XXXXXX 2>/dev/null)"; then
  if cp "$video_source" "$shm_dir/video" 2>/dev/null; then
    tmpfs_speed=$(mbps "$video_bytes" "$(median3 "$(time_ms cat "$shm_dir/video")" "$(time_ms cat "$shm_dir/video")" "$(time_ms cat "$shm_dir/video")")")
  fi
  rm -rf --one-file-system "$shm_dir"
fi

first_speed=$(mbps "$video_bytes" "$cat_first")
second_speed=$(mbps "$video_bytes" "$cat_second")
third_speed=$(mbps "$video_bytes" "$cat_third")
plain_cold_speed=$(mbps "$video_bytes" "$plain_cat_cold")
plain_warm_speed=$(mbps "$video_bytes" "$plain_cat_warm")
ls_warm_ratio=$(ratio "$ls_warm" "$plain_ls_warm")
first_ratio=$(ratio "$first_speed" "$plain_cold_speed")
second_ratio=$(ratio "$second_speed" "$plain_warm_speed")
third_ratio=$(ratio "$third_speed" "$plain_warm_speed")
rss_total=$(( ${rss_app/\?/0} + ${rss_host/\?/0} ))

row() { printf '%-44s %14s %14s %-22s %s\n' "$@"; }
echo
echo "Quillmere end to end: $assets assets, albums of $album_size, a $((video_bytes / 1048576)) MiB video (library generated in $((gen_ms / 1000)) s, mounted in $mount_ms ms)"
row "measure" "mount" "plain tree" "goal" "result"
row "--------------------------------------------" "--------------" "--------------" "----------------------" "------"
row "ls -l album ($ls_count files), cold, ms" "$ls_cold" "$plain_ls_first" "< 1000 ms" "$(verdict "$ls_cold" "<=" 1000)"
row "ls -l 2nd album, cold, after start's pass" "$ls_cold_after_pass" "-" "< 1000 ms" "$( [ "$ls_cold_after_pass" = - ] && echo "needs 2 albums" || verdict "$ls_cold_after_pass" "<=" 1000) (pass waited $pass_ms ms)"
row "ls -l album, warm (median of 3), ms" "$ls_warm" "$plain_ls_warm" "<= 2x plain ($ls_warm_ratio x)" "$(verdict "$ls_warm_ratio" "<=" 2)"
find_ratio=$(ratio "$find_ms" "$plain_find_ms")
row "find whole tree, first walk, ms" "$find_ms" "$plain_find_ms" "<= 3x plain ($find_ratio x)" "$(verdict "$find_ratio" "<=" 3); exit $find_status, $(wc -l <"$find_errors") errors"
if [ "$find_second_ms" != - ]; then
  find_second_ratio=$(ratio "$find_second_ms" "$plain_find_ms")
  row "find whole tree, second walk, ms" "$find_second_ms" "$plain_find_ms" "<= 1.2x plain ($find_second_ratio x)" "$(verdict "$find_second_ratio" "<=" 1.2)"
fi
if [ "$find_dropped_ms" != - ]; then
  row "find, kernel names dropped, listings kept" "$find_dropped_ms" "$plain_find_dropped_ms (dropped too)" \
    "- ($(ratio "$find_dropped_ms" "$plain_find_ms") x warm plain)" "the floor of a first walk here"
fi
row "find: folders / files" "$find_dirs / $find_files" "same" "working set never" "working set seen $working_set times"
row "cat video, first read, MiB/s" "$first_speed" "$plain_cold_speed (cold)" ">= 0.5x plain ($first_ratio x)" "$(verdict "$first_ratio" ">=" 0.5)"
row "  cached before it: original / plain, %" "$first_cached" "$plain_cached" "0 / 0" "$([ "$first_cached" = 0 ] && [ "$plain_cached" = 0 ] && echo met || echo "NOT COLD")"
if [ "$tmpfs_speed" != - ]; then
  # The kernel caches a FUSE file in single pages, as tmpfs does: the same file on tmpfs is the limit.
  tmpfs_ratio=$(ratio "$second_speed" "$tmpfs_speed")
  row "cat video, second read, MiB/s" "$second_speed" "$tmpfs_speed (tmpfs)" ">= 0.9x tmpfs ($tmpfs_ratio x)" "$(verdict "$tmpfs_ratio" ">=" 0.9)"
else
  row "cat video, second read, MiB/s" "$second_speed" "$plain_warm_speed (warm)" ">= 0.9x plain ($second_ratio x)" "$(verdict "$second_ratio" ">=" 0.9)"
fi
row "  cached before it: mount / plain, %" "$second_cached" "$plain_warm_cached" "-" "-"
row "cat video, third read, MiB/s" "$third_speed" "$plain_warm_speed (warm)" "- ($third_ratio x)" "-"
row "cat video, warm, plain tree, MiB/s" "-" "$plain_warm_speed" "-" "-"
if [ "$relist_ms" != - ]; then
  row "ls -f $largest ($largest_count), all pages, ms" "$relist_ms" "$plain_relist_ms" "-" "-"
fi
row "video read equals the original" "$same_video" "-" "yes" "$([ "$same_video" = yes ] && echo met || echo MISSED)"
row "folder renamed in library -> new name, ms" "$rename_ms" "-" "< 1000 ms" "$( [ "$rename_ms" = timeout ] && echo MISSED || verdict "$rename_ms" "<=" 1000)"
row "memory before find, quillmere / host, MB" "$rss_app_before_find / $rss_host_before_find" "-" "-" "-"
row "memory after walk 1, quillmere / host, MB" "$rss_app_walk1 / $rss_host_walk1" "-" "-" "-"
row "  the same, proportional shares (PSS), MB" "$pss_app_walk1 / $pss_host_walk1" "-" "-" "-"
row "memory after walk $walks, quillmere / host, MB" "$rss_app / $rss_host" "-" "-" "-"
pss_total=$(( ${pss_app/\?/0} + ${pss_host/\?/0} ))
row "  the same, proportional shares (PSS), MB" "$pss_app / $pss_host" "-" "together <= 200 MB" "$(verdict "$pss_total" "<=" 200)"
if [ "$pss_walk2_total" != - ]; then
  growth=$(ratio "$pss_total" "$pss_walk2_total")
  row "PSS after walk $walks / after walk 2" "$growth x" "-" "flat (<= 1.05 x)" "$(verdict "$growth" "<=" 1.05)"
fi
if [ -s "$find_errors" ]; then
  echo
  echo "find errors (first 5):"
  head -n 5 "$find_errors"
fi
if [ -n "$summary" ]; then
  walk_ratios=""
  for ms in "${walk_ms_all[@]}"; do walk_ratios+="$(ratio "$ms" "$plain_find_ms")x "; done
  largest_cell="-"
  [ "$relist_ms" = - ] || largest_cell="$relist_ms ms / $plain_relist_ms ms plain"
  dropped_cell="-"
  [ "$find_dropped_ms" = - ] ||
    dropped_cell="$(ratio "$find_dropped_ms" "$plain_find_ms")x / $(ratio "$plain_find_dropped_ms" "$plain_find_ms")x"
  printf '%-9s %-9s %-28s %-22s %-30s %-30s %s\n' "$assets" "$((find_dirs + find_files))" "${walk_ratios% } (plain $plain_find_ms ms)" \
    "$largest_cell" "${walk_pss_host[*]}" "${walk_pss_app[*]}" "$dropped_cell" >>"$summary"
fi
