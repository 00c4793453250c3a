#pragma once

// What the setup tests share: file contents with their digests, and small catalogues
// made from them.

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lumra/base/json.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "setup/catalogue.hpp"

namespace lumra::setup::test {

using base::Json;
namespace fs = std::filesystem;

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Bytes that differ from file to file: a seeded run of printable characters.
inline std::string content(std::string_view seed, std::size_t size) {
  std::seed_seq s(seed.begin(), seed.end());
  std::mt19937 rng(s);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>('a' + rng() % 26);
  return out;
}

struct TestFile {
  std::string name;
  std::string bytes;
  std::string store;  // store path; empty for none
  std::string unpacks_to;
};

inline Json file_json(const TestFile& f, const std::string& url_base) {
  Json j = {{"name", f.name},
            {"size", f.bytes.size()},
            {"sha256", sha256_hex(f.bytes)},
            {"url", url_base + "/" + (f.store.empty() ? f.name : f.store)}};
  if (!f.store.empty()) j["store"] = f.store;
  if (!f.unpacks_to.empty()) j["unpacks_to"] = f.unpacks_to;
  return j;
}

inline Json component_json(std::string id, std::string role, std::string dir,
                           const std::vector<TestFile>& files, const std::string& url_base) {
  Json j = {{"id", id},
            {"role", role},
            {"optional", true},
            {"dir", dir},
            {"name", id},
            {"license", "MIT"},
            {"license_url", "https://example.invalid/license"},
            {"credit", "tests"},
            {"files", Json::array()}};
  for (const auto& f : files) j["files"].push_back(file_json(f, url_base));
  return j;
}

inline Manifest manifest_of(const Json& components) {
  auto m = Manifest::parse(base::dump_json(Json{{"components", components}}));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
  return m ? std::move(*m) : Manifest{};
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, bytes);
}

// An administrator's policy file that keeps the application offline, or none, for as long
// as it lives.
class Offline {
 public:
  explicit Offline(bool on)
      : env_("LUMRA_POLICY", on ? (dir_.path() / "policy.json").c_str() : nullptr) {
    if (on) testing::write_file(dir_.path() / "policy.json", R"({"offline": true})");
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

}  // namespace lumra::setup::test
