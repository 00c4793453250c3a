#include "nearby/shared.hpp"

#include <algorithm>
#include <chrono>

namespace lumra::nearby {

Shared::Shared(std::string secret_, std::string host_, Labels labels_, CaptionLook look_,
               std::shared_ptr<std::atomic<bool>> on_server_, std::unique_ptr<Talk> talk_,
               const base::Clock& clock_)
    : secret(std::move(secret_)),
      host(std::move(host_)),
      labels(std::move(labels_)),
      look(std::move(look_)),
      on_server(std::move(on_server_)),
      talk(std::move(talk_)),
      peers(lan::Peers(10, 3, 4)),
      clock(clock_) {}

void Shared::saw_viewer(std::string_view name) {
  if (name.empty() || name.size() > 32) return;
  bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain) return;
  auto v = viewers.lock();
  if (!v) return;
  auto& names = **v;
  const std::string key(name);
  if (names.size() < kViewers || names.contains(key)) names[key] = clock.now();
}

Watching Shared::watching() {
  if (talk) return talk->watching();
  auto v = viewers.lock();
  if (!v) return {};
  auto& names = **v;
  const base::Instant now = clock.now();
  std::erase_if(names, [&](const auto& n) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - n.second).count() > 5;
  });
  Watching w;
  w.listeners = names.size();
  return w;
}

void Shared::peer_done(const lan::IpAddress& address) {
  if (auto p = peers.lock()) (*p)->release(address);
}

}  // namespace lumra::nearby
