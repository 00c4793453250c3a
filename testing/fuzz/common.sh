# Shared by the libFuzzer runs; sourced once `base_lib` is set. Skips the test (77)
# without clang, makes $work (removed on exit) and gives fuzz_build.

# clang 16 compiles std::expected of values with destructors, which clang 14 cannot.
cxx=$(command -v clang++-16 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ not found: fuzzing skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz_build NAME PRELUDE ARGS...: builds $work/NAME from the include paths and sources in
# ARGS, with the sanitizers every run uses. The prelude comes first; it says why.
fuzz_build() {
  name=$1
  prelude=$2
  shift 2
  "$cxx" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -include "$prelude" "$@" \
    "$base_lib" $(pkg-config --libs icu-uc icu-i18n) -lfmt \
    -o "$work/$name"
}
