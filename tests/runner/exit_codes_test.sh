#!/usr/bin/env bash
# Every exit code but 0 fails a program run through tools/wine-test, whatever Wine keeps of it as the
# Unix status (its low byte, or 1 when that byte is 0), and tools/wine-run passes each on as nonzero. A
# gtest program that ends before its summary fails even with 0. Usage: exit_codes_test.sh <runner_double.exe>
set -uo pipefail
tools="$(cd "$(dirname "$0")/../../tools" && pwd)"
double="${1:?runner_double.exe}"
wrong=0
while read -r code; do
    "$tools/wine-run" "$double" --exit "$code" >/dev/null 2>&1
    run=$?
    "$tools/wine-test" program "$double" --exit "$code" >/dev/null 2>&1
    program=$?
    "$tools/wine-test" gtest "$double" --exit "$code" >/dev/null 2>&1
    gtest=$?
    verdict=right
    if [ "$code" = 0 ]; then
        [ "$run" = 0 ] && [ "$program" = 0 ] && [ "$gtest" != 0 ] || verdict=WRONG
    else
        [ "$run" != 0 ] && [ "$program" != 0 ] && [ "$gtest" != 0 ] || verdict=WRONG
    fi
    [ "$verdict" = right ] || wrong=1
    echo "exit code $code: wine-run status $run, wine-test program $program, gtest $gtest: $verdict"
done <<'CODES'
0
1
3
255
256
0xC0000005
0xC0000409
0x80000003
0xC0000100
CODES
exit "$wrong"
