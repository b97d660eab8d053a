#!/usr/bin/env bash
# Builds Nexaro 2 and runs every test: the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the threaded tests again under ThreadSanitizer.
# Lab tests (network namespaces) need root; without it they say so and skip,
# except under CI (CI=true), where a test that cannot run fails. Beside the
# tests it builds, without running them, the tree with GCC (build/gcc), the
# tree without the tests (build/notests) and the tree with every optional
# package taken as missing (build/nooptional). NX_JOBS caps the parallel jobs.
# The last line names each phase and whether it passed.
set -uo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
nx_need_packages "${NX_BUILD_PACKAGES[@]}" "${NX_TEST_PACKAGES[@]}" || exit 1

jobs=$(nx_jobs)
fuzz_seconds=${NX_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
phases=("ASan+UBSan build" "ASan+UBSan tests" "GUI tests" "TSan build" "TSan tests" "GCC build"
        "tests-off build" "no-optional build")
declare -A result=()
# Records one phase: whether its command passed.
phase() {
    local name=$1
    shift
    if "$@"; then
        result[$name]=passed
        return 0
    fi
    result[$name]=FAILED
    status=1
    return 1
}
finish() {
    local line="test.sh:" sep=" " name
    for name in "${phases[@]}"; do
        line+="$sep$name ${result[$name]:-not run}"
        sep=", "
    done
    echo "$line"
}
trap finish EXIT

# Temporary files of an earlier run (tests point TMPDIR into their build tree).
rm -rf build/asan/tmp build/tsan/tmp

configure_asan() {
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DNX_SANITIZE=address,undefined -DNX_FUZZ_SECONDS="$fuzz_seconds" -DNX_APP=ON >/dev/null &&
        cmake --build build/asan -j "$jobs"
}
phase "ASan+UBSan build" configure_asan || exit

# Built, not run, niced beside the test run, so that a break in one of them
# fails here without adding a build's length to the run: Debian's default
# compiler at -O2 (its middle-end warnings need the optimiser), and beside it
# the two trimmed trees one after the other, unoptimised and without
# sanitizers, which only have to build. Out: a bit per failed build.
side_jobs=$(( jobs > 3 ? jobs / 4 : 1 ))
side_builds() {
    local rc=0 gcc_pid
    { cmake -S . -B build/gcc -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
            -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 -DNX_SANITIZE= &&
        nice -n 15 cmake --build build/gcc -j "$((side_jobs * 2))"; } >build/gcc.log 2>&1 &
    gcc_pid=$!
    { cmake -S . -B build/notests -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_BUILD_TYPE= -DNX_SANITIZE= -DNX_BUILD_TESTS=OFF &&
        nice -n 15 cmake --build build/notests -j "$side_jobs"; } >build/notests.log 2>&1 || rc=$((rc | 2))
    { cmake -S . -B build/nooptional -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_BUILD_TYPE= -DNX_SANITIZE= -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON \
            -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON -DCMAKE_DISABLE_FIND_PACKAGE_wxWidgets=ON &&
        nice -n 15 cmake --build build/nooptional -j "$side_jobs"; } >build/nooptional.log 2>&1 || rc=$((rc | 4))
    wait "$gcc_pid" || rc=$((rc | 1))
    return $rc
}
side_builds &
side_pid=$!

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
phase "ASan+UBSan tests" ctest --test-dir build/asan -j "$jobs" -LE gui --output-on-failure --timeout 600
# One at a time on one X server: the input tests need the keyboard to
# themselves. The PNGs land in build/asan/screenshots/.
echo "== GUI tests under Xvfb"
phase "GUI tests" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/asan -j 1 -L gui --output-on-failure --timeout 600

configure_tsan() {
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DNX_SANITIZE=thread -DNX_BUILD_BENCH=OFF -DNX_APP=ON >/dev/null &&
        cmake --build build/tsan -j "$jobs"
}
if phase "TSan build" configure_tsan; then
    echo "== ThreadSanitizer: threaded tests"
    phase "TSan tests" ctest --test-dir build/tsan -j "$jobs" -L threaded --output-on-failure --timeout 600
fi

echo "== Side builds: GCC 12 -O2 (build/gcc.log), tests off (build/notests.log), optional packages missing (build/nooptional.log)"
wait "$side_pid"
side=$?
for bit in "1:GCC build:gcc" "2:tests-off build:notests" "4:no-optional build:nooptional"; do
    IFS=: read -r mask name dir <<<"$bit"
    if (( side & mask )); then
        tail -n 60 "build/$dir.log"
        result[$name]=FAILED
        status=1
    else
        result[$name]=passed
    fi
done

exit $status
