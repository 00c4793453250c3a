#pragma once

// The system translator on Linux: Apertium, run as a child process for English to
// Spanish and Spanish to English. Every other pair is not covered.

#include <chrono>
#include <string>

#include "lumra/translate/translator/outside.hpp"

namespace lumra::translate::translator {

class Apertium final : public SystemTranslate {
 public:
  // `program` is looked up on PATH when it holds no "/".
  explicit Apertium(std::string program = "apertium",
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Fails with "no system translator for {source}-{target}" for a pair it does not cover,
  // "timeout after {} s" when the limit passes.
  [[nodiscard]] std::expected<std::string, Error> translate(std::string_view text,
                                                            Languages languages) override;
  bool covers(Languages languages) const override;

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

}  // namespace lumra::translate::translator
