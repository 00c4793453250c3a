#pragma once

// The speaker thread "lumra-speakers": voice clusters of the speaker model turned into
// the labels the application shows, handed out only once two voices have been heard.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/notes/error.hpp"

namespace lumra::engine::notes {

using Voice = std::uint32_t;
using Label = std::uint32_t;

struct SpeakerConfig {
  std::optional<std::uint32_t> participants;
  std::filesystem::path model;
  bool consented = false;
  bool take_names = false;
};

// What the thread needs of the speaker model.
class VoiceModel {
 public:
  virtual ~VoiceModel() = default;
  [[nodiscard]] virtual std::expected<std::optional<Voice>, Error> assign(
      std::span<const float> audio) = 0;
  [[nodiscard]] virtual std::expected<std::optional<Voice>, Error> guess(
      std::span<const float> audio) = 0;
  [[nodiscard]] virtual std::expected<bool, Error> differ(std::span<const float> a,
                                                          std::span<const float> b) = 0;
  virtual bool merge(Voice from, Voice into) = 0;
  virtual std::vector<Voice> ranked(Voice voice) const = 0;
  // The (merged, kept) pairs the model made since the last call.
  virtual std::vector<std::pair<Voice, Voice>> take_merges() = 0;
};

using VoiceLoader = std::function<std::expected<std::unique_ptr<VoiceModel>, Error>(
    const std::filesystem::path& model, std::optional<std::uint32_t> participants)>;

// The speaker set of lumra-speakers.
VoiceLoader speaker_model_loader();

// The answer to one finished line.
using Said = core::Said;

// Shared with the listening side, which reads the guess for the open line.
using GuessSlot = core::SpeakerGuess;

std::optional<Label> guess_for(GuessSlot& slot, std::uint64_t key);

// The labelling state; owned by the speaker thread.
class Labels {
 public:
  struct Told {
    std::uint64_t line = 0;
    Voice voice = 0;
    std::optional<Label> shown;
  };
  struct Heard {
    std::uint64_t first_line = 0;
    float seconds = 0;
    std::uint32_t utterances = 0;
  };

  explicit Labels(bool wait_to_qualify) : wait_to_qualify_(wait_to_qualify) {}

  std::optional<Label> said(std::uint64_t line, Voice voice, std::size_t samples);
  void settle(const VoiceModel* model);
  std::vector<std::pair<std::uint64_t, Label>> relabel();
  void merge(Voice from, Voice into);
  void reset() { *this = Labels(wait_to_qualify_); }

  std::optional<Label> label_of(Voice voice) const;
  // The label a voice is shown with, its own or that of the voice it is shown as.
  std::optional<Label> shown_label(Voice voice) const;
  std::optional<Voice> voice_with(Label label) const;
  bool started() const { return started_; }
  std::vector<std::pair<Label, Label>> take_merged() { return std::exchange(merged_, {}); }
  const std::vector<Told>& told() const { return told_; }

 private:
  Heard& heard_for(Voice voice, std::uint64_t line);
  void count(Heard& heard, float seconds);
  bool qualifies(Voice voice) const;
  Label give_label(Voice voice);
  void mark_newest(Voice voice);

  std::vector<Told> told_;
  std::vector<std::pair<Label, Label>> merged_;
  std::map<Voice, Heard> heard_;
  std::map<Voice, Voice> shown_as_;
  std::map<Voice, Label> labels_;
  Label next_label_ = 0;
  bool wait_to_qualify_ = true;
  bool started_ = false;
  bool changed_ = false;
};

struct VoicesInputs {
  SpeakerConfig config;
  VoiceLoader load;
  base::Receiver<core::ToSpeakers> requests;
  base::Sender<Said> answers;
  std::shared_ptr<GuessSlot> slot;
  core::Flag stop;
  std::function<void(const std::string&)> report;  // "speakers-unavailable"
  const base::Clock* clock = &base::real_clock();
};

// The body of "lumra-speakers".
void run_voices(VoicesInputs inputs);

// Starts "lumra-speakers"; the system's text when it cannot.
[[nodiscard]] std::expected<std::jthread, Error> start_voices(VoicesInputs inputs);

}  // namespace lumra::engine::notes
