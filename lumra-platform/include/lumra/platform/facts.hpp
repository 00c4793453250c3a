#pragma once

#include <optional>
#include <string>

namespace lumra::platform {

// What the program reports about the machine it runs on.
struct Facts {
  std::string platform;       // "linux"
  std::string platform_arch;  // "linux-x86_64"
  std::string arch;           // "x86_64"
  std::string llama_build;    // llama.cpp build kind: "cpu"
  bool app_capture = false;   // one application's sound can be captured
  bool operator==(const Facts&) const = default;
};

// The facts in force: the machine's, unless a test has put others in place.
Facts facts();

// The machine's own facts.
Facts machine_facts();
// The facts of the machine the program was first described for, for tests that
// check behaviour against those examples.
Facts macos_facts();

// Puts other facts in place for as long as it lives (tests only).
class ScopedFacts {
 public:
  explicit ScopedFacts(Facts f);
  ~ScopedFacts();
  ScopedFacts(const ScopedFacts&) = delete;
  ScopedFacts& operator=(const ScopedFacts&) = delete;

 private:
  std::optional<Facts> previous_;
};

}  // namespace lumra::platform
