#pragma once

// Nemotron model folders whose server program is the test stand-in, scripted through
// the model file, with the log of what the stand-in saw.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::asr::server::testing {

class NemoFolder {
 public:
  explicit NemoFolder(nlohmann::json script = nlohmann::json::object(),
                      const std::string& sub = "cpu") {
    script["log"] = (dir_ / "server.log").string();
    lumra::testing::write_file(dir_ / "model.gguf", script.dump());
    std::filesystem::create_directories(dir_ / sub);
    program_ = dir_ / sub / "nemo-speech";
    std::filesystem::copy_file(LUMRA_ASR_TEST_SERVER, program_);
    ::chmod(program_.c_str(), 0755);
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  const std::filesystem::path& program() const { return program_; }

  // The events of one kind once there are at least `count` (or what came by the time a
  // test gives up waiting for the server to log them).
  std::vector<nlohmann::json> wait_for(const std::string& kind, std::size_t count) const {
    std::vector<nlohmann::json> got;
    (void)lumra::testing::eventually([&] {
      got = events(kind);
      return got.size() >= count;
    });
    return got;
  }

  // The logged events of one kind, oldest first.
  std::vector<nlohmann::json> events(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "server.log");
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("event", "") == kind) out.push_back(entry);
    }
    return out;
  }

 private:
  lumra::testing::TempDir dir_;
  std::filesystem::path program_;
};

}  // namespace lumra::asr::server::testing
