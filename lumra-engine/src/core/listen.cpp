#include "lumra/engine/core/listen.hpp"

#include <utility>

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/room.hpp"
#include "post.hpp"

namespace lumra::engine::core {

namespace {

bool same_input(const Input& a, const Input& b) {
  return a.device_capture() && b.device_capture() && a.device == b.device && a.app == b.app &&
         a.played == b.played;
}

}  // namespace

void KeptCapture::want(bool on) {
  std::lock_guard lock(mutex_);
  wanted_ = on;
}

bool KeptCapture::wanted() const {
  std::lock_guard lock(mutex_);
  return wanted_;
}

void KeptCapture::keep(const Input& input, std::uint8_t option, AudioBox& audio) {
  AudioBox before;
  std::lock_guard lock(mutex_);
  if (!wanted_ || !audio || !input.device_capture()) return;
  wanted_ = false;
  before = std::exchange(audio_, std::move(audio));
  input_ = input;
  option_ = option;
}

AudioBox KeptCapture::take(const Input& input, std::uint8_t option) {
  AudioBox kept;
  bool same = false;
  {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    kept = std::move(audio_);
    same = same_input(input_, input) && option_ == option;
  }
  if (kept && !same) {
    kept->close();
    kept.reset();
  }
  return kept;
}

void KeptCapture::drop() {
  AudioBox kept;
  {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    kept = std::move(audio_);
  }
  if (kept) kept->close();
}

std::optional<HandOver> hold(AudioBox audio, const std::atomic<bool>& loaded,
                             const ListenContext& context, const std::atomic<bool>& stop) {
  HandOver out{std::move(audio), {}};
  if (loaded.load()) return out;
  while (true) {
    if (stop.load() || context.finishing->load()) return out;
    if (context.paused->load()) {
      out.audio->close();
      return std::nullopt;
    }
    Batch batch = out.audio->frames();
    for (auto& frame : batch.frames) {
      out.held.push_back(std::move(frame));
      if (out.held.size() > kHeldFrames) out.held.pop_front();
    }
    if (batch.ended || loaded.load()) return out;
  }
}

std::expected<void, Error> load_and_hear(
    EngineConfig& session, ListenContext& context, const std::shared_ptr<const Services>& services,
    const RecognitionHints& hints, const Flag& stop, std::optional<HandOver> audio,
    const std::function<std::optional<HandOver>()>& take_held) {
  Told told;
  auto expected = expected_check(session);
  std::optional<InUse> in_use;
  if (session.warm) {
    in_use.emplace(session.warm->begin(
        *stop, [&](const std::string& text) { told.tell(context.events, text); },
        session.same_language));
  }
  auto result = load(session, services, context.events, context.to_translator, stop, told,
                     std::move(expected));
  if (auto* failed = std::get_if<load_result::Failed>(&result)) {
    if (take_held) (void)take_held();
    return std::unexpected(failed->error);
  }
  if (std::holds_alternative<load_result::Stopped>(result)) {
    if (take_held) (void)take_held();
    return {};
  }
  auto& loaded = std::get<load_result::Loaded>(result);
  EngineConfig& config = loaded.replacement ? *loaded.replacement : session;
  std::function<void(RecognizerBox&)> boost_back;
  if (services->boost)
    boost_back = services->boost(config, loaded.recognizers.main, context.events);
  if (take_held) audio = take_held();

  HearArgs args{
      config,          context, hints, stop, loaded.recognizers, std::move(loaded.other_side),
      std::move(audio)};
  auto heard = services->hear(args);
  if (boost_back) boost_back(loaded.recognizers.main);
  if (heard && config.restore_language && loaded.recognizers.main) {
    (void)loaded.recognizers.main->set_language(config.spoken());
  }
  if (heard && config.warm) {
    if (auto kept = std::move(loaded.recognizers).into_kept())
      config.warm->give_back(std::move(*kept));
  }
  return heard;
}

void listen(ListenContext& context, EngineConfig& config,
            const std::shared_ptr<const Services>& services, const RecognitionHints& hints,
            const Flag& stop) {
  struct Ended {
    ListenContext& context;
    ~Ended() { post(context.to_translator, to_translator::ListeningEnded{}); }
  } ended{context};

  if (config.system) {
    services->system_hear(config, context, stop);
    return;
  }
  // A capture the session before left open goes on here: what was said between the two
  // waits in it.
  AudioBox audio;
  if (config.kept_capture) audio = config.kept_capture->take(config.input, config.capture_option);
  if (context.paused->load()) {
    if (audio) audio->close();
    audio.reset();
  } else if (!audio) {
    audio = services->open_audio(config.input, config.capture_option);
  }

  std::expected<void, Error> result;
  if (audio && config.input.device_capture()) {
    std::atomic<bool> loaded{false};
    std::optional<HandOver> handed;
    bool holder_failed = false;
    auto holder = base::spawn("lumra-hold", "recognition", [&](std::stop_token) {
      try {
        handed = hold(std::move(audio), loaded, context, *stop);
      } catch (...) {
        holder_failed = true;
      }
    });
    // Joined before the loop takes the audio, and on every other path as well.
    auto take_held = [&]() -> std::optional<HandOver> {
      loaded.store(true);
      if (holder.joinable()) holder.join();
      if (holder_failed) return std::nullopt;
      return std::move(handed);
    };
    try {
      result = load_and_hear(config, context, services, hints, stop, std::nullopt, take_held);
    } catch (...) {
      loaded.store(true);
      if (holder.joinable()) holder.join();
      throw;
    }
    loaded.store(true);
    if (holder.joinable()) holder.join();
  } else {
    std::optional<HandOver> handed;
    if (audio) handed = HandOver{std::move(audio), {}};
    result = load_and_hear(config, context, services, hints, stop, std::move(handed), {});
  }
  if (!result) post(context.events, state_event(SessionState::failed(result.error().message())));
}

}  // namespace lumra::engine::core
