#!/usr/bin/env bash
# The installed zbhost finds the installed module: with a prefix, with DESTDIR, and after the
# installed tree has been moved. Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf 'P1\n# a test\n10 3\n1 0 1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1 0 1\n1 1 1 1 1 0 0 0 0 0\n' >"$tmp/in.pbm"

# An installed tree under $1: zbhost there lists its own module and saves through it.
check_tree() {
  local root=$1 zbhost module
  zbhost=$(find "$root" -path '*/bin/zbhost' -type f)
  module=$(find "$root" -name zbcalswr80.so -type f)
  [ -x "$zbhost" ] || { echo "no zbhost under $root"; exit 1; }
  [ -f "$module" ] || { echo "no module under $root"; exit 1; }
  find "$root" -path '*/include/hostapi/ZbFileAnalyzer.h' | grep -q . || { echo "no hostapi headers under $root"; exit 1; }
  "$zbhost" formats | grep -qxF "  module        $(realpath "$module")" || {
    echo "$zbhost does not list $module:"; "$zbhost" formats; exit 1; }
  "$zbhost" save "$tmp/in.pbm" "$tmp/out.cal" >/dev/null
  [ $(( $(stat -c %s "$tmp/out.cal") % 128 )) -eq 0 ] || { echo "odd size"; exit 1; }
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix"
mv "$tmp/prefix" "$tmp/moved"
check_tree "$tmp/moved"
DESTDIR="$tmp/stage" "$cmake" --install "$build" >/dev/null
check_tree "$tmp/stage"
echo "installed trees work"
