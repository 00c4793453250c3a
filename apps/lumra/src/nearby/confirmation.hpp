#pragma once

// Caption confirmations: the host sends one finished translated line to one browser that
// opted in, which answers "correct" or "needs-correction". Everything lives in memory for
// minutes at most. Every operation is called with the owner's mutex held and is given the
// time once.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "nearby/lan/lan.hpp"

namespace lumra::nearby {

using base::Instant;
using base::Json;

struct Snapshot {
  std::uint64_t id = 0;
  std::string revision;  // SHA-256 of the id, the source's length, the source and target
  std::string source;
  std::string target;
  Json to_json() const;
};

// SHA-256 (lower-case hex) of: id (8 bytes LE), the source's byte length (8 bytes LE),
// the source bytes, the target bytes.
std::string revision_of(std::uint64_t id, std::string_view source, std::string_view target);

struct Card {
  std::string id;
  Snapshot caption;
  std::string recipient;
  std::optional<std::string> response;
  Instant sent;
  Json to_json() const;
};

// An error code of the confirmations ("capacity", "stale-card", ...).
using Code = std::string;

class Confirmations {
 public:
  static constexpr std::size_t kSnapshots = 64;
  static constexpr std::size_t kRecipients = 64;
  static constexpr std::size_t kPerPeer = 4;
  static constexpr std::size_t kMaxBytes = 8192;

  void feed(const Json& event);
  [[nodiscard]] std::expected<std::string, Code> authenticate(std::string_view capability,
                                                              Instant now);
  Json host(Instant now);
  [[nodiscard]] std::expected<Json, Code> join(const lan::IpAddress& peer, Instant now);
  [[nodiscard]] std::expected<Json, Code> poll(std::string_view capability, Instant now);
  [[nodiscard]] std::expected<Json, Code> answer(std::string_view capability, std::string_view body,
                                                 Instant now);
  [[nodiscard]] std::expected<Snapshot, Code> review(std::uint64_t id) const;
  // The host's view after sending, or why not.
  [[nodiscard]] std::expected<Json, Code> send(std::uint64_t id, std::string_view revision,
                                               std::string_view recipient, Instant now);
  // The host retried the line's translation.
  void invalidate(std::uint64_t id);

  const std::optional<Card>& card() const { return card_; }

 private:
  struct Recipient {
    std::string code;
    Instant seen;
    lan::IpAddress peer;
  };
  void expire(Instant now);
  void withdraw_on(std::uint64_t id);

  std::deque<Snapshot> snapshots_;
  std::deque<std::uint64_t> retried_;
  std::optional<Card> card_;
  std::map<std::string, Recipient> recipients_;  // by capability
};

using lan::same_secret;

}  // namespace lumra::nearby
