#!/bin/sh
# `make fuzz`: builds the fuzz targets under fuzz/ with clang's libFuzzer and runs each for
# FUZZ_SECONDS (default 60) from a corpus seeded with the tests' cases (fuzz/seeds). Not part of
# CI. Whatever a target finds is left as fuzz-artifacts/TARGET-crash-… in the build folder.
set -eu
cd "$(dirname "$0")/.."
dir=${FUZZ_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

# Only these runs need clang and its fuzzer runtime, so they are installed here, not for CI.
if ! command -v clang++-14 >/dev/null 2>&1 || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "${JOBS:-2}"
mkdir -p "$dir/fuzz-artifacts"
status=0
for target in request_head_fuzz json_body_fuzz header_filter_fuzz; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  cp fuzz/seeds/$target/* "$corpus/"
  echo "== $target: $seconds s"
  "$dir/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz-artifacts/$target-" "$corpus" || status=1
done
exit $status
