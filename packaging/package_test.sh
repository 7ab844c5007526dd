#!/usr/bin/env bash
# Builds the Debian package and the bundle tarball with CPack into a temporary
# folder and checks them without installing anything on this machine:
#  - the control data: name, version, architecture, and a Depends line that is
#    exactly what dpkg-shlibdeps derives from the packaged binaries;
#  - the file list: the bundle, the CLAP file, the LV2 bundle, vexa-host and
#    the copyright file (also inside the bundle), owned by root, nothing else, and no build or
#    source folder inside any file;
#  - the copyright file stands on its own: the fonts' and the C++ runtime's
#    licences, no pointer to another package's files;
#  - the extracted package works: its vexa-host loads its bundle,
#    regenerating moduleinfo.json from the packaged module gives the packaged
#    file, and lilv finds the four LV2 editions in its LV2 folder;
#  - the tarball holds the bundle alone, at its top, with the copyright file;
#  - packaging a second time, into another folder, gives the same bytes.
# cpack builds the tree's preinstall target and writes the tree's install
# manifests (install_manifest.txt, install_manifest_bundle.txt); everything else
# it writes goes to a temporary folder.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION MODULEINFO_ARGS...
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) version=$3
shift 3
moduleinfo_args=("$@")

t=$(mktemp -d "${TMPDIR:-/tmp}/vexa-package.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

for m in "$build"/install_manifest.txt "$build"/install_manifest_bundle.txt; do
  if [ -e "$m" ] && [ ! -w "$m" ]; then
    fail "$m is not writable (left by a sudo cmake --install?); remove it"
  fi
done
cpack --config "$build/CPackConfig.cmake" -B "$t/out" >"$t/cpack.log" 2>&1 ||
  { cat "$t/cpack.log" >&2; fail "cpack failed"; }

deb="$t/out/zelk-frequency-shifter_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$t/out")"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelk-frequency-shifter ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"

# File list: regular files exactly these; every entry root-owned and under them.
bundle=./usr/lib/vst3/ZelkFrequencyShifter.vst3
dpkg-deb -c "$deb" >"$t/list"
cat "$t/list"
expected="./usr/bin/vexa-host
$bundle/Contents/Resources/copyright
$bundle/Contents/Resources/moduleinfo.json
$bundle/Contents/x86_64-linux/ZelkFrequencyShifter.so
./usr/share/doc/zelk-frequency-shifter/copyright"
# ---- LV2 ----
lv2_bundle=./usr/lib/lv2/ZelkFrequencyShifter.lv2
expected="$expected
$lv2_bundle/ZelkFrequencyShifter.so
$lv2_bundle/ZelkFrequencyShifterUI.so
$(printf "$lv2_bundle/%s.ttl\n" manifest mono stereo retained host-panel)"
# ---- end LV2 ----
# The CLAP file.
clap=./usr/lib/clap/ZelkFrequencyShifter.clap
expected=$(printf '%s\n%s\n' "$expected" "$clap" | LC_ALL=C sort)
files=$(awk '$1 !~ /^d/ {print $6}' "$t/list" | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "packaged files differ:
$(diff <(echo "$expected") <(echo "$files") || true)"
awk '$2 != "root/root" {print; bad=1} END {exit bad}' "$t/list" >&2 || fail "entries not owned by root"
awk '$1 ~ /^d/ {print $6}' "$t/list" | while read -r d; do
  case "$expected/" in *"$d"*) ;; *) fail "unexpected folder $d" ;; esac
done
grep -q -- "-rw-r--r-- .* $bundle/Contents/x86_64-linux/ZelkFrequencyShifter.so\$" "$t/list" ||
  fail "the module is not packaged read-only (0644)"
grep -q -- "-rwxr-xr-x .* ./usr/bin/vexa-host\$" "$t/list" || fail "vexa-host is not executable"
# ---- LV2 ----
for f in ZelkFrequencyShifter.so ZelkFrequencyShifterUI.so; do
  grep -q -- "-rw-r--r-- .* $lv2_bundle/$f\$" "$t/list" || fail "$lv2_bundle/$f is not packaged read-only (0644)"
done
# ---- end LV2 ----
grep -q -- "-rw-r--r-- .* $clap\$" "$t/list" || fail "the CLAP file is not packaged read-only (0644)"

dpkg-deb -x "$deb" "$t/root"
for dir in "$build" "$src"; do
  if grep -r -l -F "$dir" "$t/root" >&2; then fail "packaged files mention $dir"; fi
done
copyright="$t/root/usr/share/doc/zelk-frequency-shifter/copyright"
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
# Every line a field, a continuation line or a paragraph break.
awk 'NF && !/^ / && !/^[A-Za-z][A-Za-z-]*:( |$)/ {print FNR ": " $0; bad=1} END {exit bad}' \
  "$copyright" >&2 || fail "the copyright file has lines that are neither fields nor continuations"
# The fonts' licence, as the caption data embedded in the module carries it.
grep -qx 'Files: plugin-collection/plugins/pitch/zelk-frequency-shifter/caption_data.bin' "$copyright" ||
  fail "the copyright file has no paragraph for the caption data"
grep -qx 'License: SIL-OFL-1.1' "$copyright" || fail "the copyright file lacks the fonts' licence"
grep -qF ' SIL OPEN FONT LICENSE Version 1.1' "$copyright" || fail "the copyright file lacks the OFL text"
# The statically linked C++ runtime's licence, with the exception that lets the
# module be conveyed under its own terms.
grep -qx 'License: GPL-3+ with GCC-Runtime-Library-3.1 exception' "$copyright" ||
  fail "the copyright file lacks the C++ runtime's licence"
grep -qF ' /usr/share/common-licenses/GPL-3.' "$copyright" || fail "the copyright file does not point to the GPL-3 text"
grep -qx ' GCC RUNTIME LIBRARY EXCEPTION' "$copyright" || fail "the copyright file lacks the exception's text"
if grep -n '/usr/share/doc/' "$copyright" >&2; then fail "the copyright file points to another package's files"; fi
cmp "$copyright" "$t/root/$bundle/Contents/Resources/copyright" ||
  fail "the bundle's copyright file is not the package's"

# Depends is what dpkg-shlibdeps finds for the packaged ELF files, nothing more
# or less, and always names the C library.
elves=()
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$f")
done < <(find "$t/root" -type f -print0)
elves_expected=2
elves_expected=$((elves_expected + 1))  # the CLAP file
elves_expected=$((elves_expected + 2))  # the LV2 DSP and UI binaries
[ ${#elves[@]} = "$elves_expected" ] ||
  fail "expected $elves_expected ELF files, found ${#elves[@]}: ${elves[*]}"
mkdir -p "$t/shlibs/debian"
printf 'Source: zelk-frequency-shifter\n\nPackage: zelk-frequency-shifter\nArchitecture: any\n' \
  >"$t/shlibs/debian/control"
derived=$(cd "$t/shlibs" && dpkg-shlibdeps -O "${elves[@]}" 2>"$t/shlibdeps.err") ||
  { cat "$t/shlibdeps.err" >&2; fail "dpkg-shlibdeps failed"; }
derived=${derived#shlibs:Depends=}
norm() { tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$' | LC_ALL=C sort; }
[ "$(norm <<<"$depends")" = "$(norm <<<"$derived")" ] ||
  fail "Depends is not what dpkg-shlibdeps derives:
  package:         $depends
  dpkg-shlibdeps:  $derived"
norm <<<"$depends" | grep -q '^libc6 (>= [0-9.]*)$' || fail "Depends names no libc6 version"

# The extracted package at work.
host="$t/root/usr/bin/vexa-host"
[ "$("$host" --version)" = "vexa-host $version" ] || fail "vexa-host --version: $("$host" --version)"
"$host" info "$t/root/$bundle" >"$t/info.txt" 2>&1 || { cat "$t/info.txt" >&2; fail "vexa-host info failed"; }
[ "$(grep -c '^Class [0-9]*: Zelk Frequency Shifter' "$t/info.txt")" = 4 ] ||
  { cat "$t/info.txt" >&2; fail "the packaged bundle does not show 4 classes"; }
"$host" moduleinfo "$t/root/$bundle" "${moduleinfo_args[@]}" -o "$t/moduleinfo.json"
cmp "$t/moduleinfo.json" "$t/root/$bundle/Contents/Resources/moduleinfo.json" ||
  fail "the packaged moduleinfo.json is not what the packaged module reports"
grep -q "^  \"Version\": \"$version\",\$" "$t/moduleinfo.json" || fail "moduleinfo.json carries another version"
# ---- LV2 ----
names=$(LV2_PATH="$t/root/usr/lib/lv2" lv2ls --names) || fail "lv2ls on the packaged LV2 folder failed"
[ "$(LC_ALL=C sort <<<"$names")" = "Zelk Frequency Shifter (Host Panel)
Zelk Frequency Shifter (Retained Editor)
Zelk Frequency Shifter Mono
Zelk Frequency Shifter Stereo" ] || fail "lilv finds in the packaged LV2 folder: $names"
# ---- end LV2 ----

# The packaged CLAP file, stripped, still exports only its entry point.
[ "$(nm -D --defined-only "$t/root/$clap" | awk '{print $3}' | tr '\n' ' ')" = 'clap_entry ' ] ||
  fail "the packaged CLAP file exports more than clap_entry"

# The tarball: the bundle at its top.
tarball="$t/out/ZelkFrequencyShifter-${version}-x86_64-linux.tar.gz"
[ -f "$tarball" ] || fail "no $(basename "$tarball"); cpack made: $(ls "$t/out")"
tar -tzf "$tarball" | grep -v '/$' | LC_ALL=C sort >"$t/tarlist"
[ "$(cat "$t/tarlist")" = "ZelkFrequencyShifter.vst3/Contents/Resources/copyright
ZelkFrequencyShifter.vst3/Contents/Resources/moduleinfo.json
ZelkFrequencyShifter.vst3/Contents/x86_64-linux/ZelkFrequencyShifter.so" ] ||
  fail "the tarball holds: $(cat "$t/tarlist")"
mkdir "$t/vst3" && tar -xzf "$tarball" -C "$t/vst3"
cmp "$t/vst3/ZelkFrequencyShifter.vst3/Contents/x86_64-linux/ZelkFrequencyShifter.so" \
  "$t/root/$bundle/Contents/x86_64-linux/ZelkFrequencyShifter.so" ||
  fail "the tarball's module is not the package's"
cmp "$t/vst3/ZelkFrequencyShifter.vst3/Contents/Resources/copyright" "$copyright" ||
  fail "the tarball's copyright file is not the package's"

# Packaging again, into another folder, gives the same packages.
cpack --config "$build/CPackConfig.cmake" -B "$t/again" >"$t/cpack-again.log" 2>&1 ||
  { cat "$t/cpack-again.log" >&2; fail "the second cpack failed"; }
for f in "$deb" "$tarball"; do
  cmp "$f" "$t/again/$(basename "$f")" || fail "packaging twice gave two different $(basename "$f")"
done
echo "package_test: ok"
