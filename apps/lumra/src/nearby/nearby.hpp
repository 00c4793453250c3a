#pragma once

// Nearby sharing: the running session's captions served on the local network to a talk's
// listeners or to the room's screens. One `Nearby` per application; each part under its
// own lock, taken in this order: the running sharing, its board, its confirmations.
//
// The application reaches it through these entry points (the commands of the same names):
//   start (nearby_start), stop_sharing (nearby_stop), status_json (nearby_status),
//   networks (nearby_networks), talk_hand, confirmation_status / _review / _send,
// and from the rest of the program: feed (every engine event, after the privacy
// masking), stop (quitting), set_look, set_on_server, set_confirmation_input,
// clear_confirmations, invalidate_confirmation, picked (phone sharing's preferred
// address), serving (the privacy check).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "nearby/board.hpp"
#include "nearby/confirmation.hpp"
#include "nearby/dub.hpp"
#include "nearby/labels.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/server.hpp"
#include "nearby/talk.hpp"
#include "privacy/policy.hpp"
#include "settings/record.hpp"

namespace lumra::nearby {

struct Shared;

// A refusal: its message is the code or text the pages turn into words ("viewing",
// "policy", "no-network", "not-private", "unavailable: …"; the confirmations' codes).
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// What the application gives nearby sharing.
struct Host {
  std::function<settings::Settings()> settings;
  std::function<privacy::Policy()> policy = [] { return privacy::Policy::current(); };
  // The models folder for the talk's voices.
  std::function<std::filesystem::path(const settings::Settings&)> models_dir;
  // The "nearby" event to every window.
  std::function<void(const Json& payload)> emit;
  std::function<void(std::vector<PairPack> audience)> set_audience;
  // The languages of phone sharing's room (empty while it is off).
  std::function<std::vector<PairPack>()> phone_packs;
  // The reading-aloud voices; none: nothing is spoken for listeners.
  RendererMaker renderer;
  const base::Clock* clock = nullptr;  // none: the real one
  // How a connection's thread starts; none: a thread of the sharing's own.
  ConnectionStarter start_connection;
};

class Nearby {
 public:
  explicit Nearby(Host host);
  ~Nearby();
  Nearby(const Nearby&) = delete;
  Nearby& operator=(const Nearby&) = delete;

  [[nodiscard]] std::expected<Json, Error> start(Labels labels,
                                                 const std::optional<std::string>& address);
  // The audience back to the phone room, then the stop with its event.
  void stop_sharing();
  // Stops without an event; true when a sharing was on.
  bool stop();
  Json status_json();
  struct Status {
    std::string link;
    Watching summary;
    Capacity capacity;
  };
  std::optional<Status> status();
  bool serving();
  Json networks();

  void feed(const Json& event);
  CaptionLook look() const;
  void set_look(const CaptionLook& look);
  void set_on_server(bool cloud);
  std::optional<lan::Ipv4> picked() const;
  bool talk_hand(std::uint32_t n, bool take);

  [[nodiscard]] std::expected<Json, Error> confirmation_status();
  [[nodiscard]] std::expected<Json, Error> confirmation_review(std::uint64_t id);
  [[nodiscard]] std::expected<Json, Error> confirmation_send(std::uint64_t id,
                                                             const std::string& revision,
                                                             const std::string& recipient);
  void clear_confirmations();
  void set_confirmation_input(bool paused);
  void invalidate_confirmation(std::uint64_t id);

  // The process's sharing counter: one more for every start that passes its checks.
  static std::uint64_t session();

 private:
  struct Running {
    std::optional<base::Sender<Job>> jobs;
    std::string link;
    std::shared_ptr<std::atomic<bool>> stop;
    std::jthread server;
    std::shared_ptr<Shared> shared;
    Capacity capacity;
  };
  void emit_status(std::uint64_t session, bool on, const Watching& summary,
                   const Capacity& capacity) const;
  // Runs `f` on the confirmations of a sharing in viewing mode, open and taking part;
  // "sharing-off" or "unavailable" otherwise.
  [[nodiscard]] std::expected<Json, Error> on_confirmations(
      const std::function<std::expected<Json, Code>(Confirmations&, base::Instant)>& f);
  bool live_meeting() const;

  Host host_;
  const base::Clock& clock_;
  std::shared_ptr<std::atomic<bool>> on_server_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> confirmation_input_{false};
  mutable std::mutex look_mu_;  // guards look_
  std::optional<CaptionLook> look_;
  mutable std::mutex picked_mu_;  // guards picked_
  std::optional<lan::Ipv4> picked_;
  // Connections and the voice thread; it outlives every sharing and joins them at the end.
  base::Crew crew_;
  std::mutex running_mu_;  // guards running_
  std::optional<Running> running_;
};

}  // namespace lumra::nearby
