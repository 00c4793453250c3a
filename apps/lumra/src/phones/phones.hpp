#pragma once

// Phone sharing on the computer: starts and stops the phone server, answers what the
// captions window shows of it, feeds it the engine's events and gives the session the
// phones' audio. What it needs of the rest of the program comes through `Surroundings`,
// so that the commands and the host bind it without it knowing them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/config.hpp"
#include "nearby/lan/lan.hpp"
#include "phones/server.hpp"
#include "phones/trusted.hpp"

namespace lumra::phones {

using base::Json;

// What a start reads of the settings and the policy at that moment.
struct StartSettings {
  std::string profile;   // "talk" and "viewing" refuse
  bool offline = false;  // the administrator's policy
  bool cloud = false;    // translation runs on a translation server
  std::string theme;     // "light", "dark", anything else is "system"
  std::string source;    // the session's pair
  std::string target;
  bool trusted_name = false;        // the setting phones_trusted_name
  bool lan_names_disabled = false;  // the administrator's policy
};

// The online service's name server and the path of "lan-name.json".
struct TrustedService {
  std::shared_ptr<trusted::Server> server;
  std::filesystem::path path;
};

// What the phone server needs of the program, each asked when needed. What is not
// overridden finds this machine's own addresses, nobody to tell and no name service.
class Surroundings {
 public:
  virtual ~Surroundings() = default;
  // The address picked in nearby sharing's list, the routed address, the private ones.
  virtual std::optional<nearby::lan::Ipv4> picked() { return std::nullopt; }
  virtual std::optional<nearby::lan::Ipv4> route() { return nearby::lan::route_address(); }
  virtual std::vector<nearby::lan::LanAddress> lan() { return nearby::lan::lan_addresses(); }
  // The "phones" event to every window.
  virtual void emit(const Json&) {}
  // Restarts a running session so that its input follows phone sharing.
  virtual void relisten() {}
  // The engine's audience packs, after the phones' languages changed.
  virtual void audience(const std::vector<engine::core::PairPack>&) {}
  // None when the service client is not set up for this run.
  virtual std::optional<TrustedService> lan_server() { return std::nullopt; }
  // How the trusted name's address is checked.
  virtual trusted::Resolve resolve() { return {}; }
  virtual const base::Clock& clock() { return base::real_clock(); }
};

inline constexpr std::uint32_t kMaxPhones = 8;

class Phones {
 public:
  explicit Phones(std::shared_ptr<Surroundings> around = std::make_shared<Surroundings>());
  ~Phones();
  Phones(const Phones&) = delete;
  Phones& operator=(const Phones&) = delete;

  // `phones_start`: the view JSON, or the error code ("viewing", "policy", "no-network",
  // "not-private", "unavailable: ..."); a bad labels argument is "invalid argument: labels".
  [[nodiscard]] std::expected<Json, std::string> start(const StartSettings& settings,
                                                       const Json& labels);
  // `phones_stop`: stops, empties the audience, announces and relistens; nothing when off.
  void stop_and_announce();
  // Stops without a word (quit, or a start replacing the server); false when none ran.
  bool stop();
  bool is_on();
  // `phones_status`: the view JSON or {"on": false}.
  Json status();
  // `phones_remove`.
  bool remove(std::uint32_t number);
  // The link `phones_copy_app_link` copies; none when off.
  std::optional<std::string> app_link(bool by_address);
  // The audience packs for the phones' reading languages.
  std::vector<engine::core::PairPack> packs();

  // Every engine event of a run, in order, from the run thread; may add "device". `heard`
  // is the fed audio the run's session listens to, null for any other input and for the
  // preview: a phone is named only on a session that hears this server's feed.
  void feed_event(Json& event, bool mask, const engine::listen::FeedQueue* heard);
  // A new engine run begins: its line ids start again, so the room forgets the old lines.
  void run_started();
  // The phones' audio as the session's input while sharing is on.
  void add_to_config(engine::core::EngineConfig& config,
                     const std::optional<std::filesystem::path>& whisper_dir);

  void set_theme(std::string_view theme);
  void set_on_server(bool cloud);

  // For the trusted name: the running server's address when `start` is still its number,
  // and the name with its certificate taken into use.
  std::optional<nearby::lan::Ipv4> address_of(std::uint64_t start);
  bool trust(std::uint64_t start, std::string_view name, std::shared_ptr<const CertifiedKey> key);
  void set_trusted(std::uint64_t start, std::string_view state);
  // The view of the running server with its session, to every window.
  void emit_view();

  // The record the server's threads share; null when off. For tests and the benchmark.
  std::shared_ptr<Shared> shared();

 private:
  struct Running;
  void start_trusted(const StartSettings& settings, const nearby::lan::Ipv4& address,
                     std::uint64_t start);
  Json view_json(const Running& run);
  Json view_locked();

  std::shared_ptr<Surroundings> around_;
  std::shared_ptr<std::atomic<bool>> server_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<base::Poisonable<std::string>> theme_ =
      std::make_shared<base::Poisonable<std::string>>("system");
  std::mutex running_mutex_;  // guards running_
  std::unique_ptr<Running> running_;
  std::atomic<std::uint64_t> session_{0};
  std::atomic<std::uint64_t> starts_{0};
  // Last, so that its threads, which call back into this object, end first.
  base::Crew trusted_threads_;
};

// "light" and "dark" stay, anything else is "system".
std::string page_theme(std::string_view setting);

// The pump: expiry, the floor's tick into the feed, and a report whenever the phones or
// the speaker changed; every 40 ms until `stop`.
void pump(std::stop_token stop, Shared& shared, const std::function<void(const Json&)>& report);

}  // namespace lumra::phones
