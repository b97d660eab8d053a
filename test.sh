#!/usr/bin/env bash
# Builds Nexaro 2 and runs every test: the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the threaded tests again under ThreadSanitizer.
# Lab tests (network namespaces) need root; without it they say so and skip,
# except under CI (CI=true), where a test that cannot run fails. It also builds
# the tree with GCC (build/gcc). NX_JOBS caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
nx_need_packages "${NX_BUILD_PACKAGES[@]}" "${NX_TEST_PACKAGES[@]}"

jobs=$(nx_jobs)
fuzz_seconds=${NX_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DNX_SANITIZE=address,undefined -DNX_FUZZ_SECONDS="$fuzz_seconds" -DNX_APP=ON >/dev/null
cmake --build build/asan -j "$jobs"

# Debian's default compiler at -O2 (its middle-end warnings need the
# optimiser): built, not run, niced beside the test run so that a GCC-only
# break fails here without adding a build's length to the run.
gcc_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
( cmake -S . -B build/gcc -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 -DNX_SANITIZE= &&
  nice -n 15 cmake --build build/gcc -j "$gcc_jobs" ) >build/gcc.log 2>&1 &
gcc_pid=$!

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
ctest --test-dir build/asan -j "$jobs" -LE gui --output-on-failure --timeout 600 || status=1
# One at a time on one X server: the input tests need the keyboard to
# themselves. The PNGs land in build/asan/screenshots/.
echo "== GUI tests under Xvfb"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/asan -j 1 -L gui --output-on-failure --timeout 600 || status=1

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DNX_SANITIZE=thread -DNX_BUILD_BENCH=OFF -DNX_APP=ON >/dev/null
cmake --build build/tsan -j "$jobs"
echo "== ThreadSanitizer: threaded tests"
ctest --test-dir build/tsan -j "$jobs" -L threaded --output-on-failure --timeout 600 || status=1

echo "== GCC 12 -O2: the whole tree builds warning-free (build/gcc.log)"
if wait "$gcc_pid"; then
    echo "GCC build: ok"
else
    tail -n 60 build/gcc.log
    echo "GCC build: FAILED"
    status=1
fi

exit $status
