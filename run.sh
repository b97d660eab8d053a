#!/usr/bin/env bash
# Builds Nexaro 2 and starts it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
nx_need_packages "${NX_BUILD_PACKAGES[@]}"

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nx_jobs)"

if [ -x "$build/src/nexaro2" ]; then
    # As root there is nothing to ask for: start the working instance itself.
    if [ "$(id -u)" = 0 ] && [ $# -eq 0 ]; then
        exec "$build/src/nexaro2" run-with-priv
    fi
    exec "$build/src/nexaro2" "$@"
fi
echo "The SDK and its tests are built in $build; the application itself is not built yet."
