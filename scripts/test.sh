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
# The fuzzers use a core each and no desktop: they run beside the Windows tests, which mostly wait on
# one desktop, and are waited for after them.
fuzz() { # fuzzer, its working corpus, its seeds
    mkdir -p "$root/build/native/$2"
    "$root/build/native/bin/$1" -max_total_time="${VDTOW_FUZZ_SECONDS:-60}" -print_final_stats=0 \
        "$root/build/native/$2" "$root/tests/fuzz/$3" >"$root/build/native/$1.log" 2>&1
}
fuzz wire_fuzzer fuzz-corpus corpus &
wire_fuzz=$!
fuzz descriptor_fuzzer descriptor-fuzz-corpus descriptor-corpus &
descriptor_fuzz=$!
trap 'kill "$wire_fuzz" "$descriptor_fuzz" 2>/dev/null || true' EXIT
(
    source tools/wine-env.sh
    ctest --preset windows
)
# The robustness run's figures, from the log of the test that printed them.
grep -h '^robustness:' build/windows/Testing/Temporary/LastTest.log || true
# The size of the DLL that ships, without its debug information.
grep -h 'no debug section' build/windows/Testing/Temporary/LastTest.log || true
finish_fuzz() { # fuzzer, its process
    local status=0
    wait "$2" || status=$?
    tail -n 3 "$root/build/native/$1.log"
    [ "$status" = 0 ] || { echo "$1 failed ($status)"; exit 1; }
}
finish_fuzz wire_fuzzer "$wire_fuzz"
finish_fuzz descriptor_fuzzer "$descriptor_fuzz"
ctest --preset native
