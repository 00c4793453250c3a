#pragma once

// A tiny llama-architecture GGUF model with a real vocabulary (random weights, so its
// output is gibberish) and a LoRA adapter for it, written by testing/fixtures/
// tiny_gguf.py. Writing takes about half a minute, so it is done once per version of
// the generator into a cache folder shared by every test program.

#include <filesystem>

namespace lumra::testing {

struct TinyGguf {
  std::filesystem::path model;
  std::filesystem::path adapter;
};

// `gguf_py`: llama.cpp's gguf-py folder; `vocab_dir`: the folder holding
// ggml-vocab-gemma-4.gguf. The cache is ${XDG_CACHE_HOME:-~/.cache}/lumra-test-models/,
// keyed by the generator's content. Safe when several test programs ask at once;
// throws when the model cannot be written.
TinyGguf tiny_gguf(const std::filesystem::path& gguf_py, const std::filesystem::path& vocab_dir);

}  // namespace lumra::testing
