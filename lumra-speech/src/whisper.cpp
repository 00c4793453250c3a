#include "lumra/speech/whisper.hpp"

#include <chrono>
#include <exception>

#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/speech/renderer.hpp"

namespace lumra::speech {
namespace {

using namespace std::chrono_literals;

// How long reading waits for the next caption before other audio may come back up.
constexpr auto kQuietAfter = 200ms;

struct Reading {
  base::Receiver<Caption> captions;
  Output output;
  WhisperConfig config;
  VoiceSources sources;
  std::shared_ptr<Cast> cast;
  std::shared_ptr<Tally> tally;
  std::shared_ptr<Whisper::Notice> notice;
};

// A space within the last tenth of the cut ends the text there, so no word is split.
std::string_view bounded(std::string_view text) {
  const std::string_view cut = base::text::cut_chars(text, kMostCaptionChars);
  if (cut.size() == text.size()) return text;
  const std::size_t space = cut.find_last_of(" \t\n");
  if (space != std::string_view::npos && space >= cut.size() - cut.size() / 10)
    return base::text::trim(cut.substr(0, space));
  return cut;
}

// Reads one caption; true when it was read aloud.
bool read_caption(Reading& r, Renderer& renderer, const Caption& caption) {
  std::optional<std::string> voice;
  if (r.cast && caption.speaker && r.cast->reads(caption.language))
    voice = r.cast->voice(*caption.speaker).id;

  bool first = true;
  bool handed = false;
  bool queued = false;
  auto play = [&](Speech piece) {
    handed = true;
    if (first) {
      if (r.config.lowering) r.config.lowering->started();
      first = false;
    }
    if (r.output.queue(piece)) queued = true;
  };

  if (r.config.remote) {
    auto spoken = r.config.remote->speak(caption.text, caption.language, play, r.config.rate);
    if (spoken || handed) {
      r.output.finish();
      return queued;
    }
    // Nothing came from the remote voice: this caption is read here.
  }
  auto rendered = renderer.render_each(caption.text, caption.language, voice, play);
  r.output.finish();
  return handed ? queued : rendered.has_value();
}

// Said on standard error and to the host; nothing here may end the thread.
void failed_inside(Reading& r, std::exception_ptr e) noexcept {
  try {
    const std::string text = base::internal_error_text("reading aloud", e);
    base::diag("lumra-speech", text);
    r.output.finish();
    if (r.config.on_failure) r.config.on_failure(text);
  } catch (...) {
  }
}

void read_aloud(Reading r) {
  Renderer renderer(r.config, r.sources);
  const std::string& language = r.config.language;
  const bool korean_reads =
      renderer.korean_chosen(language, std::nullopt) && renderer.korean_voice(language);
  if (!korean_reads && is_korean(language) && !r.config.remote && !renderer.speaks(language)) {
    std::lock_guard lk(r.notice->mu);
    r.notice->language = language;
  }

  std::optional<Caption> next;
  for (;;) {
    if (!next) next = r.captions.recv();
    if (!next) break;
    Caption caption = std::move(*next);
    next.reset();
    for (auto newer = r.captions.try_recv(); newer; newer = r.captions.try_recv()) {
      caption = std::move(*newer);
      r.tally->skipped.fetch_add(1);
    }
    bool read = false;
    try {
      read = read_caption(r, renderer, caption);
    } catch (...) {
      // One caption's fault (out of memory, a voice that threw) ends that caption only.
      failed_inside(r, std::current_exception());
    }
    (read ? r.tally->read : r.tally->failed).fetch_add(1);
    if (!read || !r.config.lowering) continue;
    auto waiting = r.captions.try_recv();
    if (!waiting && waiting.error() == base::RecvFailure::Empty)
      waiting = r.captions.recv_timeout(kQuietAfter);
    if (waiting)
      next = std::move(*waiting);
    else
      r.config.lowering->quiet();
  }
  if (r.config.lowering) r.config.lowering->quiet();
}

}  // namespace

bool reads_locally(const WhisperConfig& config, const VoiceSources& sources) {
  if (config.voice_model_dir && sources.neural->installed(*config.voice_model_dir, config.language))
    return true;
  return !sources.system->voices(config.language).empty();
}

Tally::Counts Tally::counts() const {
  return {given.load(), read.load(), skipped.load(), failed.load()};
}

base::Json Tally::to_json() const {
  const Counts c = counts();
  return {{"given", c.given}, {"read", c.read}, {"skipped", c.skipped}, {"failed", c.failed}};
}

std::expected<std::unique_ptr<Whisper>, Error> Whisper::start(WhisperConfig config,
                                                              VoiceSources sources,
                                                              AudioHost host) {
  if (!config.remote && !reads_locally(config, sources))
    return std::unexpected(Error::no_voice(config.language));
  auto hold = std::make_shared<OutputHold>();
  LUMRA_TRY(output, Output::open_with(config.device, hold, std::move(host)));
  auto [sender, receiver] = base::unbounded<Caption>();

  std::unique_ptr<Whisper> w(new Whisper());
  w->tally_ = std::make_shared<Tally>();
  w->notice_ = std::make_shared<Notice>();
  w->hold_ = hold;
  if (config.per_speaker) {
    // The chosen voice is found by the language's primary subtag, as the renderer does.
    std::optional<std::string> chosen;
    if (auto it = config.voices.find(primary_subtag(config.language)); it != config.voices.end())
      chosen = it->second;
    w->cast_ = Cast::make(config.language,
                          voice_list(config.language, config.voice_model_dir, sources), chosen);
  }
  Reading reading{std::move(receiver), std::move(*output), std::move(config),
                  std::move(sources),  w->cast_,           w->tally_,
                  w->notice_};
  auto thread = base::try_spawn(
      "lumra-whisper", "reading aloud",
      [r = std::move(reading)](std::stop_token) mutable { read_aloud(std::move(r)); });
  if (!thread) return std::unexpected(Error::device(thread.error().message()));
  w->thread_ = std::move(*thread);
  w->sender_ = std::move(sender);
  return w;
}

Whisper::~Whisper() {
  {
    std::lock_guard lk(sender_mu_);
    sender_.reset();
  }
  if (thread_.joinable()) thread_.join();
}

void Whisper::say_by(std::string_view text, std::string_view language,
                     std::optional<std::uint32_t> speaker) {
  std::lock_guard lk(sender_mu_);
  if (!sender_) return;
  const std::string_view trimmed = bounded(base::text::trim(text));
  if (trimmed.empty()) return;
  if (sender_->send(Caption{std::string(trimmed), std::string(language), speaker}))
    tally_->given.fetch_add(1);
}

std::optional<std::string> Whisper::lost_voice() {
  std::lock_guard lk(notice_->mu);
  return std::exchange(notice_->language, std::nullopt);
}

}  // namespace lumra::speech
