#!/bin/bash -eu
# SPDX-License-Identifier: MIT
#
# Builds every fuzz target the way a fuzzing service (ClusterFuzzLite,
# OSS-Fuzz) expects: with its $CC/$CXX and $CFLAGS/$CXXFLAGS (sanitizers and
# coverage instrumentation included), linked with $LIB_FUZZING_ENGINE, into
# $OUT, each with its seed corpus as $OUT/NAME_seed_corpus.zip. The source is
# $SRC/hostdxe, the build folder $WORK/build. The whole-boot fuzzer loads the
# drivers' modules: they go to $OUT/drivers/.
source_dir=${SRC:?}/hostdxe
build_dir=${WORK:?}/build
out=${OUT:?}

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="${CC:?}" -DCMAKE_CXX_COMPILER="${CXX:?}" \
  -DHOSTDXE_FUZZ=ON -DHOSTDXE_BENCH=OFF -DHOSTDXE_WERROR=OFF \
  -DHOSTDXE_FUZZ_ENGINE="${LIB_FUZZING_ENGINE:?}" \
  -DHOSTDXE_FUZZ_INSTRUMENTATION= >/dev/null
cmake --build "$build_dir" --target fuzzers -j "${JOBS:-$(nproc)}"

mkdir -p "$out/drivers"
cp "$build_dir"/drivers/*.so "$out/drivers/"
for seeds in "$build_dir"/fuzz/*.seeds; do
  name=$(basename "$seeds" .seeds)
  cp "$build_dir/fuzz/$name" "$out/"
  read -r corpus < "$seeds"
  if [ -n "$corpus" ] && [ -d "$corpus" ]; then
    (cd "$corpus" && zip -q -r "$out/${name}_seed_corpus.zip" .)
  fi
done
