#pragma once

// The state of one running nearby sharing that its server's threads, the voice thread and
// the engine's feed share.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "nearby/board.hpp"
#include "nearby/confirmation.hpp"
#include "nearby/labels.hpp"
#include "nearby/lan/peers.hpp"
#include "nearby/talk.hpp"

namespace lumra::nearby {

struct Shared {
  static constexpr std::size_t kConnectionLimit = 24;
  static constexpr std::size_t kViewers = 64;

  Shared(std::string secret, std::string host, Labels labels, CaptionLook look,
         std::shared_ptr<std::atomic<bool>> on_server, std::unique_ptr<Talk> talk,
         const base::Clock& clock);

  // Counts a viewer screen by the name its page sends (1 to 32 letters and digits).
  void saw_viewer(std::string_view name);
  Watching watching();
  // One admitted connection of the address has ended.
  void peer_done(const lan::IpAddress& address);

  const std::string secret;
  const std::string host;  // "address:port"
  const Labels labels;
  base::Poisonable<CaptionLook> look;
  const std::shared_ptr<std::atomic<bool>> on_server;
  base::Poisonable<Board> board;
  const std::unique_ptr<Talk> talk;  // present exactly in talk mode
  base::Poisonable<Confirmations> confirmations;
  base::Poisonable<std::map<std::string, base::Instant>> viewers;
  base::Poisonable<lan::Peers> peers;
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> open{true};
  std::atomic<bool> confirmations_on{false};
  const base::Clock& clock;
};

}  // namespace lumra::nearby
