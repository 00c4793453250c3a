#pragma once

// Streaming recognition of a growing stretch of speech over the local recogniser
// server's WebSocket. Only an optimisation: every failure makes the caller recognise
// the stretch with a plain request instead, and after three failed sessions in a row
// no session is opened until the streaming state is forgotten.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/server.hpp"

namespace lumra::asr::realtime {

inline constexpr std::size_t kKeptSamples = 128000;  // 8 s
inline constexpr std::uint32_t kMaxFailures = 2;
inline constexpr std::chrono::seconds kConnectLimit{5};
inline constexpr std::chrono::seconds kReadLimit{5};
inline constexpr std::chrono::seconds kWriteLimit{2};
inline constexpr std::chrono::milliseconds kDrainWait{1};
inline constexpr std::chrono::seconds kFinalWait{5};
inline constexpr std::string_view kCommit = R"({"type":"input_audio_buffer.commit"})";

// A message of the server; every member may be missing.
struct Event {
  std::string type;
  std::optional<std::string> delta;
  std::optional<std::string> transcript;
  std::optional<std::vector<server::Word>> words;
  std::optional<std::string> message;
};

// Nothing when the text is not a readable event (also for a member named twice).
std::optional<Event> parse_event(std::string_view text);
// The first message of a session, compact with its members in name order.
std::string session_update(std::string_view subtag);

struct Final {
  std::string text;
  std::vector<server::Word> words;
};

// One WebSocket connection for one stretch.
class Session {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Session>, Error> open(std::uint16_t port,
                                                                           std::string_view key,
                                                                           std::string_view subtag,
                                                                           std::uint64_t position);
  ~Session();

  [[nodiscard]] std::expected<void, Error> send(std::string_view text);
  [[nodiscard]] std::expected<void, Error> send_audio(std::span<const float> samples);
  // The next event, or nothing when the deadline passes first.
  [[nodiscard]] std::expected<std::optional<Event>, Error> next(
      std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] std::expected<void, Error> heard(const Event& event);
  // Queues a close frame, writes out what is buffered and closes without waiting.
  void close();

  const std::string& language() const { return language_; }
  const std::string& text() const { return text_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  void set_end(std::uint64_t end) { end_ = end; }

  struct Connection;

 private:
  Session(std::unique_ptr<Connection> connection, std::string language, std::uint64_t position);
  std::unique_ptr<Connection> connection_;
  std::string language_;
  std::string text_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

class Realtime {
 public:
  Realtime(std::string key, std::uint16_t port, std::chrono::milliseconds final_wait = kFinalWait);
  ~Realtime();
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  // Keeps the audio and streams it into an open session that it continues.
  void feed(std::uint64_t position, std::span<const float> samples);
  // The partial text so far of the stretch; reads only what has arrived.
  [[nodiscard]] std::expected<std::string, Error> partial(std::uint64_t position,
                                                          std::span<const float> samples,
                                                          std::string_view subtag);
  // Commits the stretch and waits for its final text and words; always ends the session.
  [[nodiscard]] std::expected<Final, Error> finish(std::uint64_t position,
                                                   std::span<const float> samples,
                                                   std::string_view subtag);
  // An open session that matches the stretch, kept or newly opened.
  [[nodiscard]] std::expected<void, Error> aligned(std::uint64_t position,
                                                   std::span<const float> samples,
                                                   std::string_view subtag);
  void drop_session();
  // Drops the session, the kept audio and the failure count.
  void forget();

  const std::vector<float>& fed() const { return fed_; }
  std::uint64_t fed_start() const { return fed_start_; }
  std::uint32_t failures() const { return failures_; }
  const Session* session() const { return session_.get(); }

 private:
  std::unique_ptr<Session> session_;
  std::string key_;
  std::uint16_t port_;
  std::vector<float> fed_;
  std::uint64_t fed_start_ = 0;
  std::chrono::milliseconds final_wait_;
  std::uint32_t failures_ = 0;
};

}  // namespace lumra::asr::realtime
