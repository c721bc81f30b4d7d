#!/usr/bin/env bash
# The program's own options: --help and --version answer and end, anything else is refused with the
# usage. None of them may start the program: in a private home without a display nothing is written
# and nothing is mounted.
set -euo pipefail
program="$1/bin/quillmere"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "command_line_test: $*" >&2; exit 1; }

# Runs the program in a fresh empty home; sets status, out and err.
run() {
  home="$work/home"
  rm -rf "$home"
  mkdir -p "$home"
  set +e
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/run" PHOTO_LIBRARY_AUTHORIZATION=authorized \
    timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
  [ "$status" -ne 124 ] || fail "$*: still running after 20 s"
  [ -z "$(ls -A "$home")" ] || fail "$*: wrote into the home: $(cd "$home" && find . | head -5)"
  [ ! -e "$work/run" ] || fail "$*: made the runtime folder"
}

for option in --help -h; do
  run "$option"
  [ "$status" -eq 0 ] || fail "$option: status $status"
  grep -q '^Použití: quillmere' <<<"$out" || fail "$option: no usage on standard output: $out"
  grep -q -- '--version' <<<"$out" || fail "$option: the usage names no --version"
  [ -z "$err" ] || fail "$option: wrote to standard error: $err"
done

run --version
[ "$status" -eq 0 ] || fail "--version: status $status"
grep -Eqx 'Quillmere v[0-9]+\.[0-9]+ \(build [0-9]+\)' <<<"$out" || fail "--version printed: $out"

# Refused: unknown options (the Qt ones among them), arguments, a known option beside another.
for args in "--bogus" "-x" "--help=1" "photos" "-platform offscreen" "--help --version" "--version extra"; do
  # shellcheck disable=SC2086
  run $args
  [ "$status" -eq 2 ] || fail "$args: status $status"
  [ -z "$out" ] || fail "$args: wrote to standard output: $out"
  grep -q '^Použití: quillmere' <<<"$err" || fail "$args: no usage on standard error: $err"
done
grep -q 'nečekaný argument extra' <<<"$err" || fail "the refusal does not name the argument: $err"

echo "command_line_test: ok"
