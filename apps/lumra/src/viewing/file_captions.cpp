#include "viewing/file_captions.hpp"

#include <chrono>
#include <set>
#include <variant>

#include "host/json.hpp"
#include "host/session.hpp"
#include "host/tell.hpp"
#include "viewing/media.hpp"
#include "viewing/subtitles.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
namespace ev = engine::core::event;
using namespace std::chrono_literals;
using K = engine::core::SessionState::Kind;

constexpr auto kReportEvery = 250ms;
constexpr auto kEventWait = 150ms;
constexpr auto kFinishingQuiet = 60s;
constexpr double kLeastHeard = 1.0;  // seconds heard before time left is guessed
// The reason the engine gives once an input of samples is used up.
constexpr std::string_view kRecordingEnd = "end of the recording";

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

double seconds_between(base::Instant from, base::Instant to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Json Progress::json() const {
  return Json{{"seconds", optional_json(seconds)},
              {"left", optional_json(left)},
              {"id", optional_json(id)},
              {"error", optional_json(error)},
              {"state", state},
              {"done", done},
              {"cues", cues},
              {"elapsed", elapsed}};
}

// One run on the worker thread: decoding, then the engine, then the end of the run.
class FileCaptions::Run {
 public:
  Run(FileCaptions& owner, Handles handles, fs::path path, bool original, std::stop_token stop)
      : o_(owner),
        h_(std::move(handles)),
        path_(std::move(path)),
        original_(original),
        stop_(std::move(stop)),
        clock_(*owner.host_.clock()),
        t0_(clock_.now()) {}

  // Seconds the whole run took, or the reason it ended.
  [[nodiscard]] std::expected<double, std::string> go() {
    auto length = probe(path_);
    o_.update([&](Progress& p) { p.seconds = length ? *length : std::nullopt; });
    o_.tell();
    auto decoded = decode(
        path_, *h_.cancel,
        [&](double seconds) {
          o_.update([&](Progress& p) { p.done = seconds; });
          o_.tell();
        },
        clock_);
    if (!decoded) return std::unexpected(decoded.error());
    samples_ = std::make_shared<const std::vector<float>>(std::move(*decoded));
    seconds_ = static_cast<double>(samples_->size()) / kRate;
    o_.update([&](Progress& p) {
      p.seconds = seconds_;
      p.done = 0;
      // A run paused while decoding stays paused.
      if (!h_.pause->load()) p.state = "loading";
    });
    o_.tell();
    o_.host_.set_file_captions(true);
    auto outcome = captions();
    const auto unwritten = end_engine(outcome.has_value());
    if (outcome && unwritten) outcome = std::unexpected(*unwritten);
    if (!outcome) {
      forget_files(outcome.error());
      return std::unexpected(outcome.error());
    }
    return seconds_between(t0_, clock_.now());
  }

 private:
  bool cancelled() const { return h_.cancel->load() || stop_.stop_requested(); }
  const host::Neighbours& n() const { return *o_.host_.neighbours(); }

  void stop_live() {
    if (!o_.host_.is_running()) return;
    o_.host_.stop();
    n().viewing->subtitles_end();
    host::tell(n(), Json{{"kind", "state"}, {"state", "stopped"}});
    n().shell->refresh();
  }

  std::expected<void, std::string> captions() {
    stop_live();
    const settings::Settings settings = n().settings->settings();
    auto made = host::meeting_config(n(), settings);
    if (!made) return std::unexpected(made.error().message());
    host::EngineConfig config = std::move(made->config);
    config.input.kind = engine::core::Input::Kind::Samples;
    config.input.samples = samples_;
    config.input.paced = false;
    config.viewing_profile = settings.profile == "viewing";
    config.warm = o_.host_.warm();
    // Nobody watches drafts or meeting notes of a file run, nor is it the pace to measure.
    config.drafts = false;
    config.notes = false;
    config.measure_speed = false;
    n().own_voice->make_room_for_meeting(config);
    if (cancelled()) return std::unexpected("cancelled");

    subtitles_.begin(now_ms());
    if (auto set = subtitles_.set(o_.notes_dir_(settings), true, original_); !set)
      return std::unexpected(set.error());
    const auto name = subtitles_.name();
    o_.update([&](Progress& p) { p.id = name; });

    session_ = n().sessions->start(std::move(config));
    if (auto slot = h_.controls->lock()) **slot = session_->controls();
    if (h_.pause->load()) session_->controls().pause(true);
    return follow();
  }

  // The engine's events until it has finished, failed or been left.
  [[nodiscard]] std::expected<void, std::string> follow() {
    std::optional<base::Instant> finishing, running;
    base::Instant last_event = clock_.now(), reported = clock_.now();
    bool unreported = false;  // events came since the last report
    while (true) {
      if (finishing && (pending_.empty() || clock_.now() - last_event >= kFinishingQuiet))
        return {};
      auto got = session_->events().recv_timeout(kEventWait, clock_);
      if (!got && got.error() == base::RecvFailure::Disconnected)
        return std::unexpected("the engine stopped");
      if (auto error = subtitles_.error()) return std::unexpected(*error);
      bool changed = false;
      if (got) {
        last_event = clock_.now();
        unreported = true;
        if (auto failed = take(*got, changed, finishing, running)) return std::unexpected(*failed);
      }
      // A quiet wait still reports what the last events changed.
      if (changed || (unreported && clock_.now() - reported >= kReportEvery)) {
        reported = clock_.now();
        unreported = false;
        report(running);
        o_.tell();
      }
      if (cancelled()) return std::unexpected("cancelled");
    }
  }

  // One event: the pending utterances, the state shown, the subtitle session.
  std::optional<std::string> take(const host::Event& e, bool& changed,
                                  std::optional<base::Instant>& finishing,
                                  std::optional<base::Instant>& running) {
    if (const auto* heard = std::get_if<ev::Heard>(&e)) {
      pending_.insert(heard->id);
      furthest_ = std::max(furthest_, heard->to);
    } else if (const auto* line = std::get_if<ev::Line>(&e)) {
      pending_.erase(line->line.id);
    } else if (const auto* joined = std::get_if<ev::Discard>(&e)) {
      pending_.erase(joined->id);  // joined into a later line; no line of its own comes
      return std::nullopt;
    } else if (const auto* state = std::get_if<ev::State>(&e)) {
      changed = true;
      return on_state(state->state, finishing, running);
    } else {
      return std::nullopt;
    }
    subtitles_.feed(host::to_json(e), true, n().settings->settings().mask_personal);
    return std::nullopt;
  }

  std::optional<std::string> on_state(const engine::core::SessionState& s,
                                      std::optional<base::Instant>& finishing,
                                      std::optional<base::Instant>& running) {
    std::optional<std::string> shown;
    if (s.kind == K::Failed) return s.text;
    if (s.kind == K::Listening) {
      if (!running) running = clock_.now();
      if (!finishing && !h_.pause->load()) shown = "running";
    } else if (s.kind == K::Waiting && s.text == kRecordingEnd) {
      if (!finishing) finishing = clock_.now();
      shown = "finishing";
    } else if (s.kind == K::Paused && !finishing) {
      shown = "paused";
    }
    if (shown) o_.update([&](Progress& p) { p.state = *shown; });
    return std::nullopt;
  }

  void report(const std::optional<base::Instant>& running) {
    const double elapsed = seconds_between(t0_, clock_.now());
    std::optional<double> left;
    if (running && furthest_ > kLeastHeard)
      left =
          seconds_between(*running, clock_.now()) / furthest_ * std::max(seconds_ - furthest_, 0.0);
    const auto cues = subtitles_.cue_count();
    o_.update([&](Progress& p) {
      p.cues = cues;
      p.done = std::min(furthest_, seconds_);
      p.elapsed = elapsed;
      p.left = left;
    });
  }

  // Stops the engine and waits for the last rewrite; that write's error.
  std::optional<std::string> end_engine(bool succeeded) {
    if (auto slot = h_.controls->lock()) **slot = std::nullopt;
    session_.reset();
    const auto failed = subtitles_.flush();
    const auto cues = subtitles_.cue_count();
    const double elapsed = seconds_between(t0_, clock_.now());
    o_.update([&](Progress& p) {
      p.cues = cues;
      p.elapsed = elapsed;
      if (succeeded) p.done = seconds_;
    });
    return failed;
  }

  // A cancelled run keeps nothing, nor does a failed one that kept no caption.
  void forget_files(const std::string& why) {
    const auto name = subtitles_.name();
    if (!name || (why != "cancelled" && subtitles_.cue_count() != 0)) return;
    const fs::path folder = o_.notes_dir_(n().settings->settings());
    (void)subtitles_.set(folder, false, false);
    (void)delete_files(folder, *name);
    o_.update([](Progress& p) { p.id = std::nullopt; });
  }

  std::uint64_t now_ms() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }

  FileCaptions& o_;
  Handles h_;
  fs::path path_;
  bool original_;
  std::stop_token stop_;
  const base::Clock& clock_;
  base::Instant t0_;
  std::shared_ptr<const std::vector<float>> samples_;
  double seconds_ = 0;
  Subtitles subtitles_{clock_};
  std::unique_ptr<host::Session> session_;
  std::set<std::uint64_t> pending_;
  double furthest_ = 0;
};

FileCaptions::FileCaptions(host::EngineHost& host, NotesDir notes_dir)
    : host_(host), notes_dir_(std::move(notes_dir)) {}

FileCaptions::~FileCaptions() { cancel(); }

template <class F>
void FileCaptions::update(F&& change) {
  if (auto p = progress_.lock()) change(**p);
}

void FileCaptions::tell() {
  Json j;
  {
    auto p = progress_.lock();
    if (!p) return;
    j = (*p)->json();
  }
  host_.neighbours()->emitter->emit("file-captions", j);
}

std::expected<void, std::string> FileCaptions::start(fs::path path, bool original) {
  if (host_.neighbours()->settings->settings().profile != "viewing")
    return std::unexpected("not-viewing");
  Handles handles{std::make_shared<std::atomic<bool>>(false),
                  std::make_shared<std::atomic<bool>>(false),
                  std::make_shared<base::Poisonable<std::optional<host::Controls>>>()};
  {
    auto slot = slot_.lock();
    if (!slot || **slot) return std::unexpected("busy");
    **slot = handles;
  }
  update([](Progress& p) {
    p = Progress{};
    p.state = "decoding";
  });
  tell();
  auto started =
      crew_.start("lumra-file-run", "file captions",
                  [this, handles, path = std::move(path), original](std::stop_token stop) mutable {
                    Run run(*this, handles, std::move(path), original, std::move(stop));
                    auto outcome = run.go();
                    host_.set_file_captions(false);
                    if (auto slot = slot_.lock()) **slot = std::nullopt;
                    std::optional<double> measured;
                    update([&](Progress& p) {
                      if (outcome) {
                        p.state = "done";
                        p.left = 0.0;
                        if (p.seconds && *p.seconds > 0) measured = *outcome / *p.seconds;
                      } else if (outcome.error() == "cancelled") {
                        p.state = "cancelled";
                      } else {
                        p.state = "failed";
                        p.error = outcome.error();
                      }
                    });
                    if (measured)
                      if (auto s = speed_.lock()) **s = measured;
                    tell();
                  });
  if (!started) {
    if (auto slot = slot_.lock()) **slot = std::nullopt;
    update([&](Progress& p) {
      p.state = "failed";
      p.error = started.error().message();
    });
    tell();
    return std::unexpected(started.error().message());
  }
  return {};
}

void FileCaptions::pause(bool on) {
  std::optional<Handles> handles;
  if (auto slot = slot_.lock()) handles = **slot;
  if (!handles) return;
  handles->pause->store(on);
  if (auto controls = handles->controls->lock(); controls && **controls) (**controls)->pause(on);
  update([&](Progress& p) {
    if (!on && p.state == "paused") p.state = "running";
    if (on && (p.state == "decoding" || p.state == "running" || p.state == "loading"))
      p.state = "paused";
  });
  tell();
}

void FileCaptions::cancel() {
  if (auto slot = slot_.lock(); slot && **slot) (**slot)->cancel->store(true);
}

Json FileCaptions::status() {
  Json j = Json::object();
  if (auto p = progress_.lock()) j = (*p)->json();
  j["busy"] = busy();
  return j;
}

bool FileCaptions::busy() {
  auto slot = slot_.lock();
  return !slot || slot->operator*().has_value();
}

std::optional<double> FileCaptions::speed() {
  auto s = speed_.lock();
  return s ? **s : std::nullopt;
}

}  // namespace lumra::viewing
