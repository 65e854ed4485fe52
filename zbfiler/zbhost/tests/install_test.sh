#!/usr/bin/env bash
# The installed zbhost finds the installed module, and PDF input (zbhost-pdfinput.so, loaded at
# the first PDF): with a prefix, with DESTDIR, and after the installed tree has been moved. A second module, built outside the tree against the installed
# CMake package, loads in the installed zbhost.
# Usage: install_test.sh CMAKE BUILD_DIR CXX MODULE_SOURCE
set -euo pipefail
cmake=$1
build=$2
cxx=$3
module_source=$4
here=$(cd "$(dirname "$0")" && pwd)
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
  find "$root" -path '*/include/zbfiler/hostapi/ZbFileAnalyzer.h' | grep -q . || { echo "no hostapi headers under $root"; exit 1; }
  "$zbhost" formats | grep -qxF "  module        $(realpath "$module")" || {
    echo "$zbhost does not list $module:"; "$zbhost" formats; exit 1; }
  "$zbhost" save "$tmp/in.pbm" "$tmp/out.cal" >/dev/null
  [ $(( $(stat -c %s "$tmp/out.cal") % 128 )) -eq 0 ] || { echo "odd size"; exit 1; }
  find "$root" -path '*/zbhost/zbhost-pdfinput.so' -type f | grep -q . || { echo "no PDF input under $root"; exit 1; }
  rm -f "$tmp/out.pdf" "$tmp/again.cal"
  "$zbhost" extract "$tmp/out.cal" "$tmp/out.pdf" >/dev/null
  "$zbhost" save "$tmp/out.pdf" "$tmp/again.cal" >/dev/null
  cmp -s "$tmp/out.cal" "$tmp/again.cal" || { echo "$zbhost did not save the PDF back as it was"; exit 1; }
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix"

# The consumer finds the package by the prefix alone and compiles with its headers only.
"$cmake" -S "$here/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DMODULE_SOURCE="$module_source" >"$tmp/consumer.log" 2>&1 \
  && "$cmake" --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 \
  || { cat "$tmp/consumer.log"; echo "the consumer did not build against $tmp/prefix"; exit 1; }
# It compiled with the installed headers, not with the tree's: the package names neither tree.
source=$(cd "$here/../../.." && pwd)
if grep -rlF -e "$source" -e "$(realpath "$build")" "$tmp/prefix/lib"/cmake; then
  echo "the installed CMake package refers to the source or build tree"; exit 1
fi
mkdir "$tmp/modules"
cp "$tmp/consumer/consumer.so" "$tmp/modules/"
listed=$("$tmp/prefix/bin/zbhost" --modules "$tmp/modules" formats)
grep -qxF "  module        $tmp/modules/consumer.so" <<<"$listed" \
  || { echo "the installed zbhost does not list the consumer module:"; echo "$listed"; exit 1; }
mv "$tmp/prefix" "$tmp/moved"
check_tree "$tmp/moved"
DESTDIR="$tmp/stage" "$cmake" --install "$build" >/dev/null
check_tree "$tmp/stage"
echo "installed trees work"
