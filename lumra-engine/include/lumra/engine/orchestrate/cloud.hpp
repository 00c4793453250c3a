#pragma once

// The cloud side of a session's translation: the cloud-first backend built from the
// session's cloud settings, its health as the user hears of it, batches of subtitle
// lines, the refiner that lets a stronger model improve lines the cloud translated, and
// the stronger model a retranslation may use.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/cloud/cloud_first.hpp"
#include "lumra/cloud/tokens.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/orchestrate/kept.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/engine/orchestrate/translation.hpp"

namespace lumra::engine::orchestrate::cloud {

namespace lc = lumra::cloud;

// Makes the credential source from the sign-in settings.
using SignIn = std::function<std::shared_ptr<lc::tokens::Tokens>(const core::CloudSignIn&)>;
// No sign-in service is known to this build: every grant fails, and translation falls
// back to the device. A host that has one passes its own.
SignIn no_sign_in();

// The session's backend over its started server. A blank key without sign-in settings
// sends "cloud-unavailable" and leaves the backend without a cloud.
std::shared_ptr<lc::CloudFirst> model(ServerBox server,
                                      const std::optional<core::CloudSettings>& settings,
                                      const core::EventSender& events,
                                      const SignIn& sign_in = no_sign_in(),
                                      const base::Clock& clock = base::real_clock());

// The backend of a restarted server: the same cloud client and route table, no failures.
std::shared_ptr<lc::CloudFirst> rebuild(const Translator& translator, ServerBox server,
                                        const base::Clock& clock = base::real_clock());

// The backend's route table, shared, when it has one.
std::optional<lc::routes::RouteTable> routes(const Translator& translator);

// Whether the cloud translates the translator's pair now.
bool streams(const Translator& translator);

// How a finished line was made, from who answered its request.
std::string_view via(const Translator& translator);

// Watches the cloud side of the backend after every line and tells the user when it
// falls back, is unreachable or is back.
class Health {
 public:
  void check(Translator& translator, const core::EventSender& events);

  std::uint32_t fallbacks() const { return fallbacks_; }
  bool reachable() const { return status_ == kReachable; }

 private:
  static constexpr std::uint8_t kReachable = 254;
  static constexpr std::uint8_t kUnreachable = 255;
  void record(bool failed);

  std::uint32_t fallbacks_ = 0;
  std::uint32_t recent_ = 0;  // the last ten outcomes, newest in bit 0; 1 = failed
  std::uint32_t seen_ = 0;    // at most 10
  std::uint8_t status_ = kReachable;
};

// Subtitle lines sent to the token-granted cloud together, in the viewing profile.
class Batches {
 public:
  static constexpr std::size_t kMost = 4;
  static constexpr base::Duration kWait = std::chrono::milliseconds(1200);

  // Whether this session batches the translator's pair now.
  static bool wanted(const Translator& translator, bool viewing);
  // Whether the line may go in a batch: not after a failed batch that held it.
  bool admits(std::uint64_t id) const { return !failed_through_ || id > *failed_through_; }
  // With `plain` batchable lines at the front: how many go in one request now (0 or 1:
  // the head alone), or nothing while the head waits for company until `due()`.
  std::optional<std::size_t> take(std::size_t plain, base::Instant head_heard, base::Instant now,
                                  bool finishing);
  void failed(std::uint64_t last_id) {
    failed_through_ = last_id;
    due_.reset();
  }
  void done() { due_.reset(); }
  const std::optional<base::Instant>& due() const { return due_; }

 private:
  std::optional<base::Instant> due_;
  std::optional<std::uint64_t> failed_through_;
};

// One line for the refiner: the finished line, the request that translated it and when
// it was heard.
struct Polish {
  core::Line line;
  std::vector<tr::Message> messages;
  base::Instant heard;
};

// What the refiner makes of a stronger model's answer, or nothing when the answer is no
// better: unchanged, in the wrong script, or a condensed caption that lost a fact.
std::optional<core::Line> refined(const tr::PairPack& pack, const Polish& job,
                                  std::string_view answer, base::Instant now);

// The stronger model improves lines the cloud's regular model translated, on a thread of
// its own, never more than the two newest waiting lines at a time.
class Refiner {
 public:
  using Queue = std::optional<base::Sender<Polish>>;
  static constexpr std::size_t kNewest = 2;
  static constexpr std::uint32_t kTokens = 300;

  // A refiner only with the API-key client and a stronger model, on a thread of `crew`; it
  // ends when the queue's sender is dropped or the event queue closes.
  static Queue start(base::Crew& crew, const Translator& translator,
                     const core::EventSender& events, KeptRef kept, core::ClockRef clock = nullptr);
  // Hands a line the cloud translated to the refiner; other lines are not taken.
  static void polish(Queue& queue, const core::Line& line, tr::Messages messages,
                     base::Instant heard);
};

// One request to the stronger model: its text, or its error.
using Request = std::function<std::expected<std::string, Error>(tr::Messages)>;
inline constexpr std::uint32_t kStrongerTokens = 300;

// The stronger model a line made by `via` may be retranslated with; nothing when there
// is none for it.
std::optional<Request> stronger(const Translator& translator, std::string_view via);

}  // namespace lumra::engine::orchestrate::cloud
