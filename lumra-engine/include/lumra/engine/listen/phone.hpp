#pragma once

// Phone boost hearing: cloud recognition in front of a host's system recogniser. The
// host's raw audio streams to the cloud and a voice detector cuts it into utterances;
// when anything in that chain fails for good, the system recogniser takes over for
// the rest of the session.

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/listen/boost.hpp"
#include "lumra/engine/listen/system.hpp"
#include "lumra/vad/cuts.hpp"

namespace lumra::engine::listen::phone {

using CutsMaker = std::function<std::expected<std::unique_ptr<vad::Cuts>, Error>()>;
// The listening loop's voice activity listener, without its turn model.
CutsMaker listener_cuts();

struct Shared {
  boost::StreamBox stream;
  std::shared_ptr<std::atomic<bool>> gave_up;  // raised by the cloud client on failure
  std::uint64_t position = 0;                  // where the next hearing continues

  // The first reason stays.
  void give_up(std::string reason);
  std::optional<std::string> given_up() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

// Text of the cloud's pieces for one utterance.
std::string text(const std::vector<boost::Piece>& pieces);

class Hearing final : public system::SystemListening {
 public:
  static constexpr std::uint64_t kPartialEvery = 4800;  // 0.3 s of new audio

  Hearing(std::shared_ptr<Shared> shared, system::CaptureBox capture,
          std::unique_ptr<vad::Cuts> cuts, core::ClockRef clock);
  ~Hearing() override;
  std::optional<system::Heard> next(std::chrono::milliseconds timeout) override;
  void fall_back(std::string reason);

 private:
  std::vector<float> buffer_;
  std::deque<system::Heard> queue_;
  std::string partial_;
  std::shared_ptr<Shared> shared_;
  system::CaptureBox capture_;
  std::unique_ptr<vad::Cuts> cuts_;
  core::ClockRef clock_;
  std::uint64_t fed_, offset_, last_;
};

class Boost {
 public:
  Boost(core::EventSender events, CutsMaker make_cuts, std::shared_ptr<Shared> shared,
        core::ClockRef clock);
  [[nodiscard]] std::expected<std::pair<system::ListeningBox, std::string>, Error> listen(
      system::SystemSpeech& speech, std::string_view language,
      const std::vector<std::string>& hints);
  bool gave_up() const { return !shared_; }

 private:
  core::EventSender events_;
  CutsMaker make_cuts_;
  std::shared_ptr<Shared> shared_;
  core::ClockRef clock_;
};

// None when the session is not boosted.
std::optional<Boost> start(const core::EngineConfig& config, const core::EventSender& events,
                           const boost::Cloud& how = boost::realtime_cloud(),
                           CutsMaker make_cuts = listener_cuts(),
                           core::ClockRef clock = core::real_clock_ref());

}  // namespace lumra::engine::listen::phone
