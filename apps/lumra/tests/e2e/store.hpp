#pragma once

// A model store of the tests' own, made as a user who has the model files makes one: a
// folder laid out as a models folder, holding the test models under the catalogue's
// names, with the manifest that scripts/model-store writes for it. The program installs
// from it through its own installer.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::e2e {

namespace store_files {

namespace fs = std::filesystem;

inline const fs::path kSource = LUMRA_SOURCE_DIR;

inline void ran(const std::vector<std::string>& argv) {
  testing::RunOptions o;
  o.timeout = std::chrono::minutes(5);
  auto r = testing::run(argv, o);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err + r.out);
}

inline void link_or_copy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace store_files

// Fills `folder` with the models the setup installs for an English meeting on this
// machine (the recogniser heard as "the cat sat", the tiny translation model `gguf`, a
// speaker and an end-of-turn model with the real interfaces, and `llama_server` packed as
// the server's archive) and, unless `with_manifest` is false, writes its manifest.
inline std::filesystem::path make_store(const std::filesystem::path& folder,
                                        const std::filesystem::path& llama_server,
                                        const std::filesystem::path& gguf,
                                        bool with_manifest = true) {
  namespace fs = std::filesystem;
  using namespace store_files;
  fs::create_directories(folder);
  const fs::path parakeet = testing::scripted_parakeet(
      folder / "parakeet-tdt-0.6b-v3", kSource / "lumra-asr/tests/fixtures/parakeet_models.py");
  // What a real export has beside the models; the recogniser reads neither.
  testing::write_file(parakeet / "config.json", "{\"features_size\": 128}\n");
  // Large enough for an install to be seen at work.
  testing::write_file(parakeet / "encoder-model.onnx.data", std::string(32u << 20, '\0'));
  link_or_copy(gguf, folder / "gemma-4-E4B_q4_0-it.gguf");
  testing::run_python(
      kSource / "lumra-speakers/tests/fixtures/speaker_models.py",
      {"table", (folder / "nemo_en_titanet_small.onnx").string(), "rows=[[1.0, 0.0, 0.0, 0.0]]"});
  testing::TempDir turns("lumra-turns");
  testing::run_python(kSource / "lumra-vad/tests/fixtures/turn_models.py", {turns.path().string()});
  link_or_copy(turns / "const_finished.onnx", folder / "endpoint/smart-turn-v3.1-cpu.onnx");
  // The server as its archive carries it, its compute libraries beside it.
  const fs::path server = testing::llama_server_with_threads(llama_server);
  ran({"tar", "-czhf", (folder / "llama-b11981-bin-ubuntu-x64.tar.gz").string(), "-C",
       server.parent_path().string(), "."});
  if (with_manifest) ran({(kSource / "scripts/model-store").string(), folder.string()});
  return folder;
}

}  // namespace lumra::e2e
