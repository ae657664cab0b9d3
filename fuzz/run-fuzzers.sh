#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a number of seconds on its seed corpus.
#
#   fuzz/run-fuzzers.sh [seconds] [target...]
#
# seconds defaults to 120; targets default to every fuzz_*.cpp (names with or
# without the fuzz_ prefix). New inputs go to build-fuzz/corpus/<target>/,
# crashing inputs to build-fuzz/artifacts/<target>/. Exits non-zero when a
# target found a crash.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PYLO_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${1:-120}"
shift || true

if (($#)); then
  targets=()
  for name in "$@"; do targets+=("fuzz_${name#fuzz_}"); done
else
  targets=()
  for src in "$ROOT"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPYLO_FUZZ=ON -DPYLO_BUILD_TESTS=OFF \
  > "$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"

# Seeds that are binary are made here rather than kept in the tree: containers
# of the encrypted-file format with a zero header (plain length 5, and a
# password-reset file of one entry).
seed_simpleenc() {
  local dir="$1"
  { head -c 256 /dev/zero; printf '\000\005hello'; } > "$dir/seed-plain"
  { head -c 256 /dev/zero; printf '\000\00112345678901234567'; } > "$dir/seed-reset"
  { head -c 256 /dev/zero; printf '\377\377'; head -c 300 /dev/zero; } > "$dir/seed-to-end"
}

# Requests with gzip bodies: a small data set, and 1 MB of zeros (past the
# target's cap of 64 KB).
seed_requestdecode() {
  local dir="$1" head='POST\n/Quenta/v1/DataStorage/AccessData\nBasic YWRtaW46c2VjcmV0\napplication/xml\ngzip\ngzip\n\n\n'
  { printf "$head"; printf '<PyloVKT_DB Version="1.1"/>' | gzip -c; } > "$dir/seed-gzip"
  { printf "$head"; head -c 1048576 /dev/zero | gzip -c; } > "$dir/seed-gzip-bomb"
}

failed=()
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$BUILD/corpus/$name"
  artifacts="$BUILD/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [[ -d "$ROOT/fuzz/corpus/$name" ]] && seeds+=("$ROOT/fuzz/corpus/$name")
  [[ "$name" == simpleenc ]] && seed_simpleenc "$corpus"
  [[ "$name" == requestdecode ]] && seed_requestdecode "$corpus"
  options=(-max_total_time="$SECONDS_PER_TARGET" -artifact_prefix="$artifacts/" -print_final_stats=1)
  [[ -f "$ROOT/fuzz/dict/$name.dict" ]] && options+=(-dict="$ROOT/fuzz/dict/$name.dict")
  echo "== $target for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/fuzz/$target" "${options[@]}" "$corpus" "${seeds[@]}" > "$BUILD/$name.log" 2>&1; then
    failed+=("$target")
    echo "   FOUND A CRASH: see $BUILD/$name.log and $artifacts/"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD/$name.log" | sed 's/^/   /' || true
done

if ((${#failed[@]})); then
  echo "crashes in: ${failed[*]}"
  exit 1
fi
echo "no crashes"
