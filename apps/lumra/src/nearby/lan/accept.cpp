#include "nearby/lan/http.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace lumra::nearby::lan::http {
namespace {

constexpr auto kAfterAcceptError = std::chrono::milliseconds(40);

}  // namespace

bool allowed_peer(const IpAddress& peer) {
  if (auto v4 = peer.as_v4()) return is_private(*v4) || v4->octets[0] == 127;
  IpAddress loopback;
  loopback.bytes[15] = 1;
  return peer == loopback;
}

void Slot::release() {
  if (!door_) return;
  door_->serving->fetch_sub(1);
  door_->left(peer_);
  door_.reset();
}

void accept_loop(int listener, const std::atomic<bool>& stop, std::shared_ptr<const Door> door,
                 std::chrono::milliseconds idle, const Starter& start,
                 const std::function<void()>& each_turn) {
  while (!stop.load()) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    Socket c(::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC));
    if (!c) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Waits as an idle pause would, but wakes for the next connection.
        pollfd p{listener, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(idle.count()));
      } else {
        std::this_thread::sleep_for(kAfterAcceptError);
      }
    } else if (auto peer = IpAddress::from(reinterpret_cast<const sockaddr*>(&from));
               peer && allowed_peer(*peer)) {
      const Admission admission = door->admit(*peer);
      if (admission != Admission::Refused) {
        if (door->serving->fetch_add(1) >= door->most) {
          door->serving->fetch_sub(1);
          door->left(*peer);
        } else {
          start(std::make_shared<Admitted>(
              Admitted{std::move(c), *peer, admission == Admission::OverRate, Slot(door, *peer)}));
        }
      }
    }
    if (stop.load()) break;
    if (each_turn) each_turn();
  }
}

}  // namespace lumra::nearby::lan::http
