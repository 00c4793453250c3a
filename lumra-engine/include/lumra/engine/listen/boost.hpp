#pragma once

// Cloud-boosted recognition: the session's main recogniser slot takes its words from a
// realtime cloud stream while the local recogniser stays ready beside it, answering
// whenever the cloud has nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumra/cloud/soniox.hpp"
#include "lumra/cloud/tokens.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/placeholder.hpp"

namespace lumra::engine::listen::boost {

using Position = std::uint64_t;

struct Piece {
  std::string text;  // the service's spacing: a new word begins with a space
  Position at = 0;
  std::optional<std::pair<Position, Position>> span;
  std::optional<std::string> language;
  bool operator==(const Piece&) const = default;
};

// A realtime recognition stream on the listening timeline.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::string debug_text() const = 0;
  virtual void feed(Position start, std::span<const float> samples) = 0;
  virtual std::optional<std::vector<Piece>> heard(Position from, Position until, bool final) = 0;
  virtual bool streaming() = 0;
  virtual void forget() = 0;
  virtual bool rough() const = 0;
  virtual std::optional<Position> ended(Position from, Position until) = 0;
  virtual void took(Position position) = 0;
};
using StreamBox = std::unique_ptr<Stream>;

std::vector<Piece> pieces(const std::vector<cloud::soniox::Piece>& heard);

// How a stream is opened: the token source made from the configuration's
// `cloud_recognition`, and the client started with it.
struct Cloud {
  std::function<std::shared_ptr<cloud::tokens::Tokens>(const core::CloudRecognition&)> tokens;
  std::function<StreamBox(cloud::soniox::RealtimeConfig, std::shared_ptr<cloud::tokens::Tokens>,
                          cloud::soniox::OnStatus)>
      start;
};
// The realtime client of the cloud library.
Cloud realtime_cloud();

cloud::soniox::RealtimeConfig realtime_config(const core::EngineConfig& config);

// A stream when the session is boosted; `failed` is raised when the cloud fails.
StreamBox open_cloud(const core::EngineConfig& config, const core::EventSender& events,
                     std::shared_ptr<std::atomic<bool>> failed = nullptr,
                     const Cloud& how = realtime_cloud());

// Stands in a slot while the real recogniser is elsewhere.
class Gone final : public core::Placeholder {
 public:
  Gone() : Placeholder("boost::Gone", "the recognizer stopped") {}
  [[nodiscard]] std::expected<void, asr::Error> set_language(std::string_view tag) override;
};

struct Shared {
  std::mutex mutex;
  std::optional<core::RecognizerBox> device;
};

// The device's recogniser, with the cloud's stream in front of it where one runs.
class Boosted final : public asr::Forwarding {
 public:
  Boosted(StreamBox cloud, core::RecognizerBox device, std::shared_ptr<Shared> slot);
  ~Boosted() override;

  std::string debug_text() const override;
  bool rough_timing() const override;
  void forget() override;
  bool streams() const override;
  bool repeats() const override { return false; }
  void feed(std::uint64_t position, std::span<const float> samples) override;
  [[nodiscard]] std::expected<asr::Transcript, asr::Error> recognize_at(
      std::uint64_t position, std::span<const float> samples, bool partial) override;
  std::optional<std::string> heard_in() override { return heard_in_; }
  std::optional<std::uint64_t> ended(std::uint64_t from, std::uint64_t to) override;
  void took(std::uint64_t position) override;

 protected:
  asr::Lease lend() const override { return asr::Lease(*device_); }

 private:
  std::optional<std::string> heard_in_;
  StreamBox cloud_;
  core::RecognizerBox device_;
  std::shared_ptr<Shared> slot_;
};

// The cloud's pieces for a request of `samples` samples from `start`, as tokens.
asr::Transcript tokens_of(const std::vector<Piece>& pieces, Position start, std::size_t samples);
// The primary language with the most letters and digits; the later one on a tie.
std::optional<std::string> spoken_in(const std::vector<Piece>& pieces);

// The handle `start` returns; giving it back puts the local recogniser back.
class Boost {
 public:
  void give_back(core::RecognizerBox& slot) &&;

 private:
  friend std::optional<Boost> start(const core::EngineConfig&, core::RecognizerBox&,
                                    const core::EventSender&, const Cloud&);
  explicit Boost(std::shared_ptr<Shared> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<Shared> cell_;
};

std::optional<Boost> start(const core::EngineConfig& config, core::RecognizerBox& slot,
                           const core::EventSender& events, const Cloud& how = realtime_cloud());

// `start` as the session core calls it: the returned work gives the slot back.
std::function<std::function<void(core::RecognizerBox&)>(
    const core::EngineConfig&, core::RecognizerBox&, const core::EventSender&)>
service(Cloud how = realtime_cloud());

}  // namespace lumra::engine::listen::boost
