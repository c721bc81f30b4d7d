#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: both programs and
# the tool, a valid desktop entry that starts the installed program, and the icon the entry names.
set -euo pipefail
build_dir="$1"
prefix="$(mktemp -d)/prefix with space"
trap 'rm -rf "$(dirname "$prefix")"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail() { echo "install_test: $*" >&2; exit 1; }
for program in quillmere quillmere-extension photo-library; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
entry="$prefix/share/applications/cz.kelvo.quillmere.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx 'Name=Quillmere' "$entry" || fail "Name"
grep -qx 'Icon=cz.kelvo.quillmere' "$entry" || fail "Icon"
grep -qx 'Type=Application' "$entry" || fail "Type"
grep -qx 'Categories=Graphics;Photography;' "$entry" || fail "Categories"
grep -qxF "Exec=\"$prefix/bin/quillmere\"" "$entry" || fail "Exec does not name the installed program: $(grep ^Exec= "$entry")"
icon="$prefix/share/icons/hicolor/scalable/apps/cz.kelvo.quillmere.svg"
[ -f "$icon" ] || fail "no icon"
grep -q '<svg' "$icon" || fail "the icon is not SVG"
echo "install_test: ok"
