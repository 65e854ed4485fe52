#!/usr/bin/env bash
# Makes the Debian package of a configured and built tree with cpack and checks it: the files it
# must hold, its licence (Debian's machine-readable copyright file, the MIT licence of LICENSE), a
# Depends that names what zbhost links, and a zbhost that, unpacked anywhere with
# dpkg-deb -x, finds its module and saves through it, and finds PDF input, which it loads only
# when it meets a PDF (it does not link libqpdf). Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(cd "$(dirname "$0")/../../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for want in \
  ./usr/bin/zbhost \
  '/zbfiler/zbcalswr80.so' \
  '/zbhost/zbhost-pdfinput.so' \
  ./usr/include/zbfiler/hostapi/ZbFileAnalyzer.h \
  ./usr/include/zbfiler/hostapi/ZbFileWriter.h \
  ./usr/include/zbfiler/hostapi/ZbStream.h \
  '/cmake/zbfiler/zbfilerConfig.cmake' \
  '/cmake/zbfiler/zbfilerConfigVersion.cmake' \
  '/cmake/zbfiler/zbfilerTargets.cmake' \
  ./usr/share/man/man1/zbhost.1.gz \
  ./usr/share/doc/zbfiler/copyright; do
  grep -qF -- "$want" <<<"$contents" || { echo "$contents" >&2; fail "no $want in the package"; }
done
# Nothing of the build or the tests rides along.
if grep -E 'gtest|gmock|benchmark|replay_|_tests?$|\.a$' <<<"$contents"; then
  fail "the package holds build or test files"
fi

# The copyright file is machine-readable (DEP-5), names the MIT licence for every file, and holds
# the licence's text as LICENSE has it.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zbfiler/copyright)
head -n1 <<<"$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
grep -qxF 'Files: *' <<<"$copyright" && grep -qxF 'License: MIT' <<<"$copyright" \
  || fail "the copyright file does not give every file the MIT licence"
licence_text() { sed -n '/^Permission is hereby granted/,$p'; }
[ "$(sed -n '/^License: MIT$/,$p' <<<"$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' | licence_text)" \
  = "$(licence_text <"$source/LICENSE")" ] || fail "the copyright file's licence text is not LICENSE's"
description=$(dpkg-deb -f "$deb" Description)
for kind in PGM PNG TIFF CALS; do
  grep -qw "$kind" <<<"$description" || fail "the description names no $kind input: $description"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for lib in libtiff libqpdf libstdc\\+\\+ libc6; do
  grep -qE "(^|, )$lib" <<<"$depends" || fail "Depends names no $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = zbfiler ] || fail "the package is not named zbfiler"

# Unpacked into an arbitrary folder, zbhost finds the module the package holds, with its version
# record intact after stripping, and saves a file that check accepts.
root="$tmp/any/where"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
zbhost="$root/usr/bin/zbhost"
module=$(find "$root" -name zbcalswr80.so -type f)
formats=$("$zbhost" formats) || fail "the unpacked zbhost formats failed"
grep -qxF "  module        $module" <<<"$formats" || { echo "$formats" >&2; fail "zbhost does not list $module"; }
grep -qxF "    FileVersion: $(dpkg-deb -f "$deb" Version)" <<<"$formats" \
  || { echo "$formats" >&2; fail "the module's version record does not give the package's version"; }
printf 'P1\n4 2\n1 0 0 1\n0 1 1 0\n' >"$tmp/in.pbm"
"$zbhost" save "$tmp/in.pbm" "$tmp/out.cal" >/dev/null && "$zbhost" check "$tmp/out.cal" >/dev/null \
  || fail "the unpacked zbhost did not save a file that it checks"
# A PDF's page saves, through PDF input loaded from the package's zbhost-pdfinput.so, which alone
# needs libqpdf: zbhost itself does not, so that a run that meets no PDF does not load it.
"$zbhost" extract "$tmp/out.cal" "$tmp/out.pdf" >/dev/null \
  && "$zbhost" save "$tmp/out.pdf" "$tmp/again.cal" >/dev/null && cmp -s "$tmp/out.cal" "$tmp/again.cal" \
  || fail "the unpacked zbhost did not save a PDF's page as the CALS file it came from"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
pdfinput=$(find "$root" -name zbhost-pdfinput.so -type f)
needed "$pdfinput" | grep -q '^libqpdf\.' || fail "$pdfinput does not link libqpdf"
if needed "$zbhost" | grep '^libqpdf\.'; then fail "zbhost links libqpdf"; fi
# Without it, a PDF fails as an input, naming the file that did not load; other inputs save.
rm "$pdfinput"
if "$zbhost" save "$tmp/out.pdf" "$tmp/none.cal" 2>"$tmp/none.err"; then
  fail "the unpacked zbhost saved a PDF without PDF input"
fi
grep -qF "$tmp/out.pdf: is a PDF, and PDF input does not load: $pdfinput: " "$tmp/none.err" \
  || { cat "$tmp/none.err" >&2; fail "no message naming $pdfinput"; }
"$zbhost" save "$tmp/in.pbm" "$tmp/none.cal" >/dev/null || fail "without PDF input, a PBM did not save"
gzip -t "$root/usr/share/man/man1/zbhost.1.gz" || fail "the manual page is not gzip data"
echo "package: contents, Depends and the unpacked zbhost and its PDF input are right"
