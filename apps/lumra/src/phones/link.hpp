#pragma once

// The other end of the phone server: this device joins a computer's phone server as one
// of its phones, streams its microphone there and follows the computer's events. It reads
// the link the computer shows, pins the computer's certificate by its hash (the handshake's
// signatures are still checked), and runs three threads per link: listen, send and a
// watchdog. What happens reaches the owner as `Update`s, from any of the three threads.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"

using SSL_CTX = struct ssl_ctx_st;
struct sockaddr;

namespace lumra::phones::link {

using base::Json;

inline constexpr std::size_t kMostAnswerBytes = 4 * 1024 * 1024;
// The online service's domain under which it hands out trusted local-network names.
inline constexpr std::string_view kLanDomain = "lumra.app";

inline constexpr auto kConnectTimeout = std::chrono::seconds(1);
inline constexpr auto kIoTimeout = std::chrono::milliseconds(2000);
// The computer holds an events request for up to 1.5 s.
inline constexpr auto kEventsIoTimeout = std::chrono::milliseconds(2500);
inline constexpr std::uint64_t kLostAfterMs = 3000;
inline constexpr auto kRetry = std::chrono::milliseconds(500);
inline constexpr auto kEventsGap = std::chrono::milliseconds(200);
inline constexpr auto kWatchdog = std::chrono::milliseconds(100);
inline constexpr std::size_t kLeastAudio = 4000;   // samples, 0.25 s
inline constexpr std::size_t kMostAudio = 16'000;  // samples, the computer's body limit

using Pin = std::array<std::uint8_t, 32>;

// A parsed link "https://host:port/<32 hex>#k=<pin>".
struct Target {
  std::string address;  // "192.168.1.20:8443": resolved, connected and sent as Host
  std::string host;     // lower case; the TLS server name
  std::string secret;   // 32 hex digits, lower case
  std::optional<Pin> pin;

  // None when the text is not a usable link.
  static std::optional<Target> parse(std::string_view text, std::string_view domain = kLanDomain);
  bool operator==(const Target&) const = default;
};

// A JSON integer that is not negative; none for anything else.
std::optional<std::uint64_t> non_negative(const Json& value);

// Only ASCII letters, digits and "-", at most 64 of them.
std::string query_value(std::string_view text);

// URL-safe base64 without padding; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_url_decode(std::string_view text);

// The failure of one request.
struct LinkError {
  enum class Kind : std::uint8_t { NotLocal, Failed, BadAnswer, Full, Refused, NotFound };
  Kind kind;
  std::string text;  // for Failed

  // The link ends on these.
  bool fatal() const {
    return kind == Kind::BadAnswer || kind == Kind::Full || kind == Kind::NotFound;
  }
  bool operator==(const LinkError&) const = default;
};

// How reading an answer ended when it did not end with the server's proper close.
struct ReadFailure {
  std::string text;
  bool unexpected_end = false;  // the connection ended without a TLS close
};

// The JSON of an answer as received (at most kMostAnswerBytes), given how reading ended.
[[nodiscard]] std::expected<Json, LinkError> read_answer(std::string_view received,
                                                         const std::optional<ReadFailure>& failure);

// Which of the resolved addresses a link may connect to: private IPv4, IPv4 loopback, ::1.
bool local_address(const ::sockaddr* address);

// One request per TLS connection, over a configuration made once per link.
class Client {
 public:
  [[nodiscard]] static std::expected<Client, base::Error> make(Target target);

  [[nodiscard]] std::expected<Json, LinkError> json(std::string_view method, std::string_view route,
                                                    std::string_view query,
                                                    std::string_view body) const;
  const Target& target() const { return target_; }

 private:
  Client() = default;
  Target target_;
  std::shared_ptr<SSL_CTX> tls_;
};

namespace update {
struct Joined {
  std::string pc;
  std::uint32_t number = 0;
};
struct Event {
  Json value;
};
struct Reset {};
struct Lost {};
struct Back {};
struct Ended {
  LinkError error;
};
}  // namespace update

using Update = std::variant<update::Joined, update::Event, update::Reset, update::Lost,
                            update::Back, update::Ended>;
using OnUpdate = std::function<void(Update)>;

// Blocks of 32-bit float samples, mono, 16 kHz, of any length.
using Block = std::vector<float>;

// The record that the link's threads and its stop share.
struct Shared {
  Shared(Client client, std::string name, std::string lang, OnUpdate update);

  const Client client;
  const std::string name;
  const std::string lang;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const OnUpdate update;

  std::mutex token_mutex;  // guards token
  std::optional<std::string> token;
  std::atomic<std::uint64_t> last_contact{0};  // ms from start
  std::atomic<bool> stopped{false};
  std::atomic<bool> lost{false};

  std::optional<std::string> current_token();
  // A request succeeded: contact now, and back if it was lost.
  void contact();
  // Lost once when nothing succeeded for 3 s.
  void check_lost();
  // The first fatal failure ends the link, once.
  void end(LinkError error);
  // A failed request made with `used`: false when the thread must stop.
  bool failed(const LinkError& error, const std::optional<std::string>& used);
};

class Link {
 public:
  // Builds the TLS configuration and starts the three threads; contacts nobody itself.
  [[nodiscard]] static std::expected<Link, base::Error> start(Target target, std::string name,
                                                              std::string lang, OnUpdate update);
  Link(Link&&) noexcept = default;
  Link& operator=(Link&&) noexcept = default;
  ~Link();

  // A second sender for the owner; the channel closes when every sender is gone.
  base::Sender<Block> audio() const { return audio_; }
  // Ends the threads and sends the leave; blocks until done, so owners run it on a
  // thread of their own.
  void stop();

 private:
  Link() = default;
  base::Sender<Block> audio_;
  std::shared_ptr<Shared> shared_;
  std::jthread listen_, send_, watchdog_;
};

// The thread bodies (tests drive them through `Link`).
void listen(std::stop_token stop, Shared& shared);
void send(std::stop_token stop, Shared& shared, base::Receiver<Block> audio);
// 16-bit signed little-endian PCM, each sample clamped to -1 … 1 and rounded.
std::string pcm16(std::span<const float> samples);

}  // namespace lumra::phones::link
