#include "typing/speak.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::typing {

namespace text = base::text;
using namespace std::chrono_literals;
using Kind = Command::Kind;

namespace {

constexpr auto kTick = 100ms;
constexpr auto kQuiet = 1200ms;
constexpr auto kFinishLimit = 12s;
constexpr auto kRewriteLimit = 20s;
constexpr auto kPreviewFor = 60s;
constexpr auto kWarmFor = 60s;
constexpr auto kUndoFor = 8s;
constexpr const char* kKeys[] = {"Escape", "Enter", "Tab"};

std::string trimmed(const base::Json& v) {
  return v.is_string() ? std::string(text::trim(v.get<std::string>())) : std::string();
}

std::int64_t whole_seconds(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

base::Json phase_only(const char* phase) { return base::Json{{"phase", phase}}; }

}  // namespace

CardPlace place_card(std::int32_t mx, std::int32_t my, std::uint32_t mw, std::uint32_t mh,
                     std::uint32_t ww, std::uint32_t wh) {
  auto room = [](std::uint32_t outer, std::uint32_t inner) -> std::int64_t {
    return outer > inner ? outer - inner : 0;
  };
  std::int64_t x = mx + room(mw, ww) / 2;
  std::int64_t y = std::max<std::int64_t>(my, my + room(mh, wh) - wh / 2);
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::string Controller::Session::text() const {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += separator;
    out += l.text;
  }
  return out;
}

void Controller::Session::reset() {
  lines.clear();
  pending.clear();
  draft.reset();
  released_at.reset();
  last_change.reset();
  pending_since.reset();
}

void Controller::Session::leave_pending(std::uint64_t id) {
  pending.erase(std::remove(pending.begin(), pending.end(), id), pending.end());
}

Controller::Controller(std::shared_ptr<SpeakToType::Surroundings> around,
                       base::Sender<Command> commands, std::shared_ptr<ViewSlot> view)
    : around_(std::move(around)), commands_(std::move(commands)), view_(std::move(view)) {}

void Controller::handle(Command c) {
  switch (c.kind) {
    case Kind::Press:
      press();
      break;
    case Kind::Release:
      if (phase_ == Phase::Listening && !toggle_) release();
      break;
    case Kind::Escape:
      escape();
      break;
    case Kind::Enter:
      insert();
      break;
    case Kind::Tab:
      switch_tone();
      break;
    case Kind::Act:
      if (c.action == "tone") switch_tone();
      if (c.action == "undo") take_back();
      if (c.action == "insert") insert();
      if (c.action == "cancel" && phase_ != Phase::Idle) escape();
      break;
    case Kind::MakeRoom:
      if (phase_ == Phase::Idle) stop_engine();
      break;
    case Kind::EngineEnded:
      if (run_ && c.run == run_id_) {
        run_.reset();
        listening_ = slow_ = false;
        session_.loading_note.reset();
      }
      break;
    case Kind::EngineEvent:
      if (run_ && c.run == run_id_) apply(c.event);
      break;
  }
}

void Controller::press() {
  const SpeakSettings s = around_->settings();
  if (phase_ == Phase::Listening || phase_ == Phase::Finishing) {
    if (toggle_) release();
    return;
  }
  if (phase_ == Phase::Preview) {
    phase_ = Phase::Idle;
    session_.reset();
  }
  if (!s.on) return;
  toggle_ = s.toggle;
  tone_ = s.tone;
  target_ = around_->focused();
  undo_window_.reset();
  preview_until_.reset();
  session_.reset();
  phase_ = Phase::Listening;
  session_.separator = (s.language == "ja" || s.language == "zh") ? "" : " ";
  engine_idle_until_.reset();
  publish();
  ensure_engine(s);
}

void Controller::ensure_engine(const SpeakSettings& s) {
  if (!(run_ && run_->key == s.language && !run_->engine->ended())) {
    stop_engine();
    Dictation* dictation = around_->dictation();
    if (!dictation) {
      fail("models-missing", base::Json{{"error", "speak-to-type is not available"}});
      return;
    }
    const std::uint64_t id = runs_ + 1;
    base::Sender<Command> to_us = commands_;
    EngineSink sink{
        .event =
            [to_us, id](base::Json e) mutable {
              (void)to_us.send(
                  Command{.kind = Kind::EngineEvent, .event = std::move(e), .run = id});
            },
        .ended =
            [to_us, id]() mutable {
              (void)to_us.send(Command{.kind = Kind::EngineEnded, .run = id});
            },
    };
    auto started = dictation->start(s.language, tone_, std::move(sink));
    if (!started) {
      fail(started.error().code, started.error().detail);
      return;
    }
    runs_ = id;
    run_id_ = id;
    run_ = Run{s.language, std::move(*started)};
  }
  (void)run_->engine->set_tone(tone_, {});
}

void Controller::release() {
  if (phase_ != Phase::Listening) {
    publish();
    return;
  }
  if (listening_ || !session_.lines.empty()) {
    phase_ = Phase::Finishing;
    session_.released_at = now();
    publish();
    return;
  }
  to_idle();
  show(phase_only("not_ready"), 3600ms);
}

void Controller::to_idle() {
  phase_ = Phase::Idle;
  session_.reset();
  preview_until_.reset();
  engine_idle_until_ = now() + kWarmFor;
}

void Controller::escape() {
  const Phase was = phase_;
  phase_ = Phase::Idle;
  session_.reset();
  if (was == Phase::Idle) {
    take_back();
    return;
  }
  to_idle();
  show(phase_only("cancelled"), 1400ms);
}

void Controller::insert() {
  if (phase_ != Phase::Preview || !session_.pending.empty()) return;
  const std::string t = session_.text();
  to_idle();
  show(base::Json{{"phase", "typing"}, {"text", t}}, 0ms);
  const Method method = around_->settings().method;
  auto done = around_->insert(target_, t, method);
  if (done) {
    undo_window_ = std::pair{now() + kUndoFor, target_};
    show(base::Json{{"phase", "done"}, {"text", t}, {"method", *done ? "typed" : "pasted"}},
         8000ms);
  } else {
    base::Json view{
        {"phase", "failed"}, {"code", "insert-" + std::string(name_of(done.error()))}, {"text", t}};
    if (done.error() == InsertError::Unsure) view["unsure"] = around_->unsure_part();
    if (done.error() == InsertError::Held) view["rest"] = around_->untyped_part();
    show(std::move(view), 6000ms);
  }
}

void Controller::take_back() {
  auto window = std::exchange(undo_window_, std::nullopt);
  if (!window || now() >= window->first) return;
  auto undone = around_->undo(window->second);
  if (undone)
    show(phase_only("undone"), 1400ms);
  else
    show(base::Json{{"phase", "failed"}, {"code", "undo-" + std::string(name_of(undone.error()))}},
         6000ms);
}

void Controller::switch_tone() {
  if (phase_ == Phase::Idle) return;
  tone_ = tone_ == Tone::Casual ? Tone::Polite : Tone::Casual;
  around_->save_tone(tone_);
  std::vector<std::uint64_t> ids;
  for (const auto& l : session_.lines) ids.push_back(l.id);
  if (run_ && run_->engine->set_tone(tone_, ids)) {
    session_.pending = ids;
    session_.pending_since = now();
  }
  publish();
}

void Controller::drop_run() {
  if (!run_) return;
  run_->engine->stop();
  dropped_.push_back(std::move(run_->engine));
  run_.reset();
  listening_ = slow_ = false;
  session_.loading_note.reset();
}

void Controller::stop_engine() {
  run_.reset();
  listening_ = slow_ = false;
  session_.loading_note.reset();
}

void Controller::fail(const std::string& code, const base::Json& detail) {
  to_idle();
  base::Json view{{"phase", "failed"}, {"code", code}};
  if (detail.is_object())
    for (const auto& [k, v] : detail.items()) view[k] = v;
  show(std::move(view), 6000ms);
}

void Controller::apply(const base::Json& e) {
  if (!e.is_object()) return;
  const std::string kind = e.value("kind", "");
  if (kind == "state") {
    const std::string state = e.value("state", "");
    if (state == "permission" && e.value("denied", false)) {
      drop_run();
      fail("mic-denied", base::Json::object());
      return;
    }
    if (state == "failed") {
      std::string code =
          e.contains("code") && e["code"].is_string() ? e["code"].get<std::string>() : "engine";
      base::Json error = e.contains("error") ? e["error"] : base::Json(nullptr);
      drop_run();
      fail(code, base::Json{{"error", error}});
      return;
    }
    if (state == "loading") {
      listening_ = false;
      session_.loading_note = trimmed(e.contains("what") ? e["what"] : base::Json());
    } else if (state == "listening") {
      listening_ = true;
      session_.loading_note.reset();
    }
    if (phase_ != Phase::Idle) publish();
    return;
  }
  // Any non-negative integer, however the JSON holds it.
  const base::Json& raw = e.contains("id") ? e["id"] : base::Json();
  const std::uint64_t id =
      raw.is_number_integer() && raw.get<std::int64_t>() >= 0 ? raw.get<std::uint64_t>() : 0;
  const bool dictating = phase_ == Phase::Listening || phase_ == Phase::Finishing;
  auto line = std::find_if(session_.lines.begin(), session_.lines.end(),
                           [&](const Line& l) { return l.id == id; });
  if (kind == "not-retranslated") {
    const std::size_t before = session_.pending.size();
    session_.leave_pending(id);
    if (session_.pending.size() != before && phase_ != Phase::Idle) publish();
  } else if (kind == "notice") {
    const std::string notice = e.value("notice", "");
    if (notice == "recognition-on-cpu" || notice == "recognition-slow") slow_ = true;
  } else if (kind == "line") {
    std::string t = trimmed(e.contains("target") ? e["target"] : base::Json());
    if (t.empty()) t = trimmed(e.contains("source") ? e["source"] : base::Json());
    if (dictating) {
      if (line != session_.lines.end()) {
        if (!t.empty()) line->text = t;
      } else if (!t.empty()) {
        session_.lines.push_back({id, t});
      }
      session_.leave_pending(id);
      if (session_.draft && session_.draft->id == id) session_.draft.reset();
      session_.last_change = now();
      publish();
    } else if (phase_ == Phase::Preview && line != session_.lines.end()) {
      if (!t.empty()) line->text = t;
      session_.leave_pending(id);
      publish();
    }
  } else if (dictating && (kind == "draft" || kind == "partial" || kind == "discard")) {
    if (kind == "draft") {
      session_.draft = Line{id, trimmed(e.contains("target") ? e["target"] : base::Json())};
    } else if (kind == "partial") {
      std::string kept = session_.draft && session_.draft->id == id ? session_.draft->text : "";
      session_.draft = Line{id, kept};
    } else if (session_.draft && session_.draft->id == id) {
      session_.draft.reset();
    }
    session_.last_change = now();
    publish();
  }
}

void Controller::tick() {
  const base::Instant t = now();
  std::erase_if(dropped_, [](const auto& r) { return r->ended(); });
  if (phase_ == Phase::Finishing && session_.released_at) {
    const base::Instant quiet_from =
        std::max(*session_.released_at, session_.last_change.value_or(*session_.released_at));
    const bool limit = whole_seconds(t - *session_.released_at) >= whole_seconds(kFinishLimit);
    const bool quiet = !session_.draft && session_.pending.empty() && t - quiet_from >= kQuiet;
    if (limit || quiet) {
      if (limit && session_.draft) {
        session_.lines.push_back(*session_.draft);
        session_.draft.reset();
      }
      std::erase_if(session_.lines, [](const Line& l) { return l.text.empty(); });
      session_.pending.clear();
      if (session_.lines.empty()) {
        to_idle();
        show(phase_only(slow_ ? "slow" : "nothing"), 2200ms);
      } else {
        phase_ = Phase::Preview;
        session_.released_at.reset();
        preview_until_ = t + kPreviewFor;
        publish();
      }
    }
  }
  if (session_.pending_since &&
      whole_seconds(t - *session_.pending_since) >= whole_seconds(kRewriteLimit) &&
      !session_.pending.empty()) {
    session_.pending.clear();
    session_.pending_since.reset();
    publish();
  }
  if (preview_until_ && t >= *preview_until_ && phase_ == Phase::Preview) {
    to_idle();
    show(phase_only("expired"), 2200ms);
  }
  if (undo_window_ && t >= undo_window_->first) {
    undo_window_.reset();
    sync_keys();
  }
  if (hide_at_ && t >= *hide_at_ && phase_ == Phase::Idle) {
    hide_at_.reset();
    around_->close_window();
  }
  if (phase_ == Phase::Idle && engine_idle_until_ && t >= *engine_idle_until_) {
    engine_idle_until_.reset();
    stop_engine();
  }
}

void Controller::publish() {
  static constexpr const char* kWords[] = {"", "listening", "finishing", "preview"};
  if (phase_ == Phase::Idle) return;
  const char* word = kWords[static_cast<int>(phase_)];
  if (phase_ == Phase::Listening && !listening_) word = "loading";
  show(base::Json{{"phase", word},
                  {"text", session_.text()},
                  {"draft", session_.draft ? session_.draft->text : ""},
                  {"what", session_.loading_note ? base::Json(*session_.loading_note)
                                                 : base::Json(nullptr)},
                  {"rewriting", !session_.pending.empty()}},
       0ms);
}

void Controller::show(base::Json view, std::chrono::milliseconds duration) {
  sync_keys();
  const SpeakSettings s = around_->settings();
  view["toggle"] = toggle_;
  view["tone"] = tone_ == Tone::Casual ? "casual" : "polite";
  view["undo"] = undo_window_.has_value();
  view["keys"] = s.keys;
  {
    std::lock_guard lock(view_->mu);
    view_->view = view;
  }
  if (duration.count() > 0)
    hide_at_ = now() + duration;
  else
    hide_at_.reset();
  around_->show(view, s.protect);
}

void Controller::sync_keys() {
  const bool wanted[] = {phase_ != Phase::Idle || undo_window_.has_value(),
                         phase_ == Phase::Preview, phase_ == Phase::Preview};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == keys_[i]) continue;
    around_->grab_key(kKeys[i], wanted[i]);
    keys_[i] = wanted[i];
  }
}

SpeakToType::~SpeakToType() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void SpeakToType::send(Command c) {
  std::lock_guard lock(mu_);
  if (!sender_) {
    auto [tx, rx] = base::unbounded<Command>();
    auto controller = std::make_shared<Controller>(around_, tx, view_);
    const base::Clock* clock = &around_->clock();
    thread_ = base::spawn("lumra-typing", "speak-to-type",
                          [controller, rx = std::move(rx), clock](std::stop_token stop) mutable {
                            while (!stop.stop_requested()) {
                              auto c = rx.recv_timeout(kTick, *clock);
                              if (!c && c.error() == base::RecvFailure::Disconnected) return;
                              if (c) controller->handle(std::move(*c));
                              controller->tick();
                            }
                          });
    sender_ = std::move(tx);
  }
  (void)sender_->send(std::move(c));
}

void SpeakToType::make_room() {
  {
    std::lock_guard lock(mu_);
    if (!sender_) return;
  }
  send(Command{.kind = Kind::MakeRoom});
}

base::Json SpeakToType::view() {
  std::lock_guard lock(view_->mu);
  return view_->view;
}

bool SpeakToType::on_key(const std::string& keys, bool pressed, const std::string& speak_keys) {
  constexpr Kind kinds[] = {Kind::Escape, Kind::Enter, Kind::Tab};
  for (int i = 0; i < 3; ++i) {
    if (keys != kKeys[i]) continue;
    if (pressed) send(Command{.kind = kinds[i]});
    return true;
  }
  if (speak_keys.empty() || keys != speak_keys) return false;
  send(Command{.kind = pressed ? Kind::Press : Kind::Release});
  return true;
}

}  // namespace lumra::typing
