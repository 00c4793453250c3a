#!/bin/sh
# Bounded fuzzing of the wire reader and the model rewrites with libFuzzer.
# usage: run.sh <lumra-runtime dir> <lumra_base archive> <python3> [seconds]
# Crash inputs are kept in the working folder as fuzz-crash-*.
set -eu

src=$1
base_lib=$2
python=$3
seconds=${4:-20}

. "$src/../testing/fuzz/common.sh"
fuzz_build wire_fuzz "$src/tests/fuzz/prelude.hpp" \
  -I"$src/include" -I"$src/src" -I"$src/../lumra-base/include" \
  "$src/tests/fuzz/wire_fuzz.cpp" "$src/src/proto.cpp" "$src/src/window.cpp" \
  "$src/src/projection.cpp" "$src/src/int8.cpp" "$src/src/int8_compute.cpp" "$src/src/buffer.cpp"

# A small corpus of real model shapes, so that mutations reach the rewrites.
mkdir "$work/corpus"
gen="$src/../testing/fixtures/onnx_models.py"
"$python" "$gen" encoder "$work/corpus/encoder" frames=8 positions=4 mel=2 width=4
"$python" "$gen" decoder "$work/corpus/decoder" vocab=4 width=3 branches=true
"$python" "$gen" decoder "$work/corpus/decoder_q" vocab=4 width=3 form='"quantized"'
"$python" "$gen" integer "$work/corpus/integer" rows=2 cols=2 branches=true
printf '\010\226\001' >"$work/corpus/varint"
printf '\022\003abc' >"$work/corpus/bytes"

"$work/wire_fuzz" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$PWD/fuzz-" "$work/corpus"

# One large input, beyond the mutations' length, so that a pass growing with the square
# of the input shows as a slow run.
"$python" "$src/tests/fuzz/crowded_encoder.py" "$work/crowded"
"$work/wire_fuzz" -rss_limit_mb=2048 -artifact_prefix="$PWD/fuzz-" "$work/crowded"
