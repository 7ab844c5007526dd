#!/usr/bin/env bash
# cmake --install into a staging folder with prefix /usr: the bundle lands in
# /usr/lib/vst3 and the CLAP file in /usr/lib/clap (never a multiarch folder),
# the LV2 bundle in /usr/lib/lv2, vexa-host in /usr/bin, and nothing else is
# installed. The installed vexa-host then loads the installed bundle, and lilv
# finds the installed LV2 editions.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

t=$(mktemp -d "${TMPDIR:-/tmp}/vexa-install.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

# What cmake --install runs, the build tree's install script, from a copy that
# writes its install manifest here: the tree's own may belong to root after a
# sudo cmake --install, and this test writes nothing into the tree.
script="$build/cmake_install.cmake"
writes="file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\""
grep -qF "$writes" "$script" || fail "$script does not write its manifest as expected: $writes"
content=$(<"$script")
printf '%s\n' "${content//"$writes"/"file(WRITE \"$t/\${CMAKE_INSTALL_MANIFEST}\""}" >"$t/cmake_install.cmake"
DESTDIR="$t/root" cmake -DCMAKE_INSTALL_PREFIX=/usr -P "$t/cmake_install.cmake" >"$t/install.log" 2>&1 ||
  { cat "$t/install.log" >&2; fail "installing failed"; }
[ -f "$t/install_manifest.txt" ] || fail "the install manifest was not written to $t"

bundle=usr/lib/vst3/ZelkFrequencyShifter.vst3
expected="usr/bin/vexa-host
$bundle/Contents/Resources/copyright
$bundle/Contents/Resources/moduleinfo.json
$bundle/Contents/x86_64-linux/ZelkFrequencyShifter.so
usr/share/doc/zelk-frequency-shifter/copyright"
# ---- LV2 ----
lv2_bundle=usr/lib/lv2/ZelkFrequencyShifter.lv2
lv2_binaries="$lv2_bundle/ZelkFrequencyShifter.so
$lv2_bundle/ZelkFrequencyShifterUI.so"
expected="$expected
$lv2_binaries
$(printf "$lv2_bundle/%s.ttl\n" manifest mono stereo retained host-panel)"
# ---- end LV2 ----
# The CLAP file, read-only like the VST 3 module.
clap=usr/lib/clap/ZelkFrequencyShifter.clap
expected=$(printf '%s\n%s\n' "$expected" "$clap" | LC_ALL=C sort)
actual=$(cd "$t/root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

[ -x "$t/root/usr/bin/vexa-host" ] || fail "vexa-host is not executable"
cmp "$t/root/$bundle/Contents/Resources/copyright" "$t/root/usr/share/doc/zelk-frequency-shifter/copyright" ||
  fail "the bundle's copyright file is not the package's"
[ "$(stat -c %a "$t/root/$bundle/Contents/x86_64-linux/ZelkFrequencyShifter.so")" = 644 ] ||
  fail "the module is not installed read-only (0644)"
[ "$(stat -c %a "$t/root/$clap")" = 644 ] || fail "the CLAP file is not installed read-only (0644)"
cmp "$t/root/$clap" "$build/ZelkFrequencyShifter.clap" || fail "the installed CLAP file is not the built one"

# ---- LV2 ----
for f in $lv2_binaries; do
  [ "$(stat -c %a "$t/root/$f")" = 644 ] || fail "$f is not installed read-only (0644)"
done
# lilv, the library LV2 hosts load bundles with, finds the four editions there.
uris=$(LV2_PATH="$t/root/usr/lib/lv2" lv2ls) || fail "lv2ls on the installed LV2 folder failed"
prefix=https://www.tevlinproject.org/lv2/zelk-frequency-shifter/
[ "$uris" = "$(printf "$prefix%s\n" host-panel mono retained stereo)" ] ||
  fail "lilv finds in the installed LV2 folder: $uris"
# ---- end LV2 ----

host="$t/root/usr/bin/vexa-host"
[ "$("$host" --version)" = "vexa-host $version" ] || fail "vexa-host --version: $("$host" --version)"
"$host" info "$t/root/$bundle" >"$t/info.txt" 2>"$t/info.err" ||
  { cat "$t/info.err" >&2; fail "vexa-host info on the installed bundle failed"; }
classes=$(grep -c '^Class [0-9]*: Zelk Frequency Shifter' "$t/info.txt" || true)
[ "$classes" = 4 ] || { cat "$t/info.txt" >&2; fail "the installed bundle shows $classes classes, not 4"; }
echo "install_test: ok"
