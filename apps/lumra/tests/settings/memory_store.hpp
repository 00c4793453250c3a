#pragma once

// A credential store in memory that can be told to refuse.

#include "settings/credentials.hpp"

namespace lumra::settings {

struct MemoryStore final : CredentialStore {
  std::string value;
  bool refuse = false;
  int writes = 0;

  std::expected<std::string, Error> read() override {
    if (refuse) return std::unexpected(Error("refused"));
    return value;
  }
  std::expected<void, Error> write(std::string_view key) override {
    ++writes;
    if (refuse) return std::unexpected(Error("refused"));
    value = key;
    return {};
  }
  std::string_view name() const override { return "memory"; }
};

}  // namespace lumra::settings
