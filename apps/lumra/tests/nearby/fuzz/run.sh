#!/bin/sh
# Bounded fuzzing of the local servers' request reader with libFuzzer.
# usage: run.sh <source root> <lumra_base archive> [seconds]
# Crash inputs are kept in the working folder as fuzz-crash-*.
set -eu

root=$1
base_lib=$2
seconds=${3:-20}

. "$root/testing/fuzz/common.sh"
fuzz_build http_fuzz "$root/lumra-runtime/tests/fuzz/prelude.hpp" \
  -I"$root/apps/lumra/src" -I"$root/lumra-base/include" \
  "$root/apps/lumra/tests/nearby/fuzz/http_fuzz.cpp" "$root/apps/lumra/src/nearby/lan/http.cpp"

# A few real requests of both servers, so that mutations start from whole heads.
mkdir "$work/corpus"
printf '\000GET /0123456789abcdef0123456789abcdef/captions?v=a&rev=3 HTTP/1.1\r\nHost: 10.0.0.2:8080\r\nSec-Fetch-Site: same-origin\r\n\r\n' >"$work/corpus/get"
printf '\040POST /s/confirmation/join HTTP/1.1\r\nHost: a:1\r\nOrigin: http://a:1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}' >"$work/corpus/post"
printf '\001POST /s/audio?d=1&end=0 HTTP/1.1\r\nHost: 10.0.0.2:443\r\nContent-Length: 8\r\n\r\n\000\020\000\020\000\020\000\020' >"$work/corpus/audio"
printf '\177POST /s/join?lang=ko HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nAnn\r\n0\r\n\r\n' >"$work/corpus/chunked"

"$work/http_fuzz" -max_total_time="$seconds" -max_len=40000 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$PWD/fuzz-" "$work/corpus"
