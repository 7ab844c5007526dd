#!/usr/bin/env bash
# Two builds of the same sources in two different folders (source and build
# folders both differ) must give byte-identical modules (the VST 3 module and
# the CLAP file). ccache stays out of it: a cached object would hide a
# difference.
# Usage: reproducible_test.sh SOURCE_DIR BUILD_TYPE
set -euo pipefail
src=$1 type=$2

t=$(mktemp -d "${TMPDIR:-/tmp}/vexa-repro.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "reproducible_test: $*" >&2; exit 1; }

# The sources: in a git work tree the tracked files and the new ones git does not
# ignore (the commit plus local changes); otherwise every file but build trees.
files="$t/files"
if ! (cd "$src" && git ls-files -z --cached --others --exclude-standard) >"$files" 2>/dev/null; then
  (cd "$src" && find . \( -path './build*' -o -path ./.git -o -path ./.cache \) -prune -o -type f -print0) >"$files"
fi

export CCACHE_DISABLE=1
jobs=$(nproc 2>/dev/null || echo 2)
module=ZelkFrequencyShifter.vst3/Contents/x86_64-linux/ZelkFrequencyShifter.so
build() {
  local dir=$1
  mkdir -p "$dir/source"
  (cd "$src" && tar --null --ignore-failed-read -T "$files" -cf - 2>/dev/null) | tar -xf - -C "$dir/source"
  cmake -S "$dir/source" -B "$dir/out" -DCMAKE_BUILD_TYPE="$type" -DVEXA_BENCH=OFF \
    >"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "configuring in $dir failed"; }
  cmake --build "$dir/out" -j"$jobs" --target zelk_module zelk_clap >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; fail "building in $dir failed"; }
}
build "$t/first"
build "$t/the-second-folder"

a="$t/first/out/$module" b="$t/the-second-folder/out/$module"
if ! cmp -s "$a" "$b"; then
  echo "sizes: $(stat -c %s "$a") and $(stat -c %s "$b") bytes" >&2
  cmp "$a" "$b" >&2 || true
  for f in "$a" "$b"; do strings -a "$f" | grep -F "$t" | head -5 >&2 || true; done
  fail "the two modules differ"
fi
echo "reproducible_test: $(stat -c %s "$a") bytes, identical ($(sha256sum "$a" | cut -c1-16))"

# The CLAP file, built from the same objects the same way.
a="$t/first/out/ZelkFrequencyShifter.clap" b="$t/the-second-folder/out/ZelkFrequencyShifter.clap"
cmp -s "$a" "$b" || { cmp "$a" "$b" >&2 || true; fail "the two CLAP files differ"; }
echo "reproducible_test: CLAP file $(stat -c %s "$a") bytes, identical ($(sha256sum "$a" | cut -c1-16))"
