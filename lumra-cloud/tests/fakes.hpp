#pragma once

// Loopback stand-ins for the cloud services and the credential source.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/cloud/tokens.hpp"
#include "lumra/testing/cloud_chat_fake.hpp"

namespace lumra::cloud::fakes {

using namespace std::chrono_literals;

using Reply = testing::ChatReply;
using Seen = testing::ChatSeen;
using testing::ChatService;

// A credential source answering from a script; once it is empty it repeats the
// last grant.
class FakeTokens final : public tokens::Tokens {
 public:
  std::string describe() const override { return "fake tokens"; }
  std::expected<tokens::Grant, tokens::Error> grant() override {
    std::lock_guard lk(mu_);
    ++asked_;
    if (script_.empty()) return last_;
    auto next = std::move(script_.front());
    script_.pop_front();
    last_ = next;
    return next;
  }
  void push(std::expected<tokens::Grant, tokens::Error> g) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(g));
  }
  int asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::expected<tokens::Grant, tokens::Error>> script_;
  std::expected<tokens::Grant, tokens::Error> last_ =
      std::unexpected(tokens::credential_error("no grant scripted"));
  int asked_ = 0;
};

inline tokens::Grant grant(std::string token, std::optional<std::string> endpoint = std::nullopt,
                           std::string model = "m-lite", std::uint64_t seconds = 3600) {
  tokens::Grant g;
  g.token = std::move(token);
  g.model = std::move(model);
  g.endpoint = std::move(endpoint);
  g.seconds = seconds;
  return g;
}

inline std::string answer_json(const std::vector<std::string>& parts) {
  return testing::gemini_answer(parts);
}
inline std::string sse_line(const std::string& text) { return testing::gemini_sse_line(text); }

}  // namespace lumra::cloud::fakes
