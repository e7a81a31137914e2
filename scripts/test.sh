#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the Windows tests under Wine,
# a bounded fuzz run, and the byte-level tests natively with sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/bootstrap.sh
# The tree keeps the style that .clang-format fixes.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
bash scripts/build.sh native
bash scripts/build.sh windows
(
    source tools/wine-env.sh
    ctest --preset windows
)
# The robustness run's figures, from the log of the test that printed them.
grep -h '^robustness:' build/windows/Testing/Temporary/LastTest.log || true
mkdir -p "$root/build/native/fuzz-corpus"
"$root/build/native/bin/wire_fuzzer" -max_total_time="${VDTOW_FUZZ_SECONDS:-60}" -print_final_stats=0 \
    "$root/build/native/fuzz-corpus" "$root/tests/fuzz/corpus" 2>&1 | tail -n 3
mkdir -p "$root/build/native/descriptor-fuzz-corpus"
"$root/build/native/bin/descriptor_fuzzer" -max_total_time="${VDTOW_FUZZ_SECONDS:-60}" -print_final_stats=0 \
    "$root/build/native/descriptor-fuzz-corpus" "$root/tests/fuzz/descriptor-corpus" 2>&1 | tail -n 3
ctest --preset native
