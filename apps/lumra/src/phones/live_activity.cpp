#include "phones/live_activity.hpp"

#include "lumra/base/text.hpp"
#include "phones/link.hpp"
#include "privacy/personal.hpp"

namespace lumra::phones::live_activity {

namespace {

std::atomic<bool> g_on{true};
std::atomic<bool> g_behind{false};

std::string text_at(const Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return {};
  return std::string(base::text::trim(it->get<std::string>()));
}

}  // namespace

void set_on(bool on) { g_on.store(on); }
bool on() { return g_on.load(); }
void ask_again() { g_behind.store(true); }

std::string tail(std::string_view text) {
  std::u32string wide = base::text::to_u32(text);
  if (wide.size() <= 200) return std::string(text);
  return "\u2026" + base::text::to_utf8(std::u32string_view(wide).substr(wide.size() - 199));
}

Json Message::json(const Labels& labels) const {
  if (what == Do::End) return Json{{"do", "end"}};
  std::string status = content.paused ? labels.paused : labels.listening;
  if (content.warm) status += " \u00b7 " + labels.warm;
  return Json{{"do", what == Do::Start ? "start" : "update"},
              {"paused", content.paused},
              {"source", content.second},
              {"status", status},
              {"target", content.first},
              {"warm", content.warm}};
}

Run::Run(Labels labels, Platform platform)
    : labels_(std::move(labels)), platform_(std::move(platform)) {
  if (!platform_.take_behind) platform_.take_behind = [] { return g_behind.exchange(false); };
}

std::optional<Content> Run::current() const {
  if (!on_ || state_ == State::Off) return std::nullopt;
  return Content{state_ == State::Paused, warm_, first_, second_};
}

void Run::send(const std::optional<Message>& m) {
  if (m) platform_.send(m->json(labels_));
}

std::optional<Message> Run::step(Instant now, bool force) {
  auto content = current();
  if (!shown_ && !content) return std::nullopt;
  if (!shown_) {
    shown_ = Shown{*content, now};
    return Message{Message::Do::Start, *content};
  }
  if (!content) {
    shown_.reset();
    return Message{Message::Do::End, {}};
  }
  if (shown_->content == *content) return std::nullopt;
  bool due = force;
  if (!ticked_ && !due)
    due = std::chrono::duration_cast<std::chrono::seconds>(now - shown_->at).count() >= 2;
  if (!due) return std::nullopt;
  shown_ = Shown{*content, now};
  return Message{Message::Do::Update, *content};
}

void Run::feed(const Json& raw, bool mask) {
  std::string kind = text_at(raw, "kind");
  if (kind != "line" && kind != "state") return;
  Json event = privacy::personal::masked(raw, mask);
  if (kind == "line") {
    auto it = event.find("id");
    auto id = it == event.end() ? std::nullopt : link::non_negative(*it);
    if (state_ != State::Paused && id) {
      auto n = *id;
      if (!has_line_ || n >= last_id_) {
        std::string source = text_at(event, "source");
        std::string target = text_at(event, "target");
        if (!target.empty() || !source.empty()) {
          has_line_ = true;
          last_id_ = n;
          if (!target.empty() && target != source) {
            first_ = tail(target);
            second_ = tail(source);
          } else {
            first_ = tail(target.empty() ? source : target);
            second_.clear();
          }
        }
      }
    }
    send(step(platform_.now(), false));
    return;
  }
  std::string state = text_at(event, "state");
  bool force = false;
  if (state == "paused") {
    force = state_ != State::Paused;
    state_ = State::Paused;
    first_.clear();
    second_.clear();
  } else if (state == "failed") {
    state_ = State::Off;
    force = true;
  } else if (state == "waiting" || state == "listening") {
    force = state_ != State::Listening;
    state_ = State::Listening;
  } else {
    return;
  }
  send(step(platform_.now(), force));
}

void Run::tick() {
  bool now_on = platform_.on();
  int heat = platform_.heat();
  Instant now = platform_.now();
  ticked_ = true;
  bool behind = platform_.take_behind();
  bool force = now_on != on_;
  on_ = now_on;
  warm_ = heat > 1;
  if (!behind) {
    send(step(now, force));
    return;
  }
  auto m = step(now, force);
  if (m && m->what != Message::Do::Update) {
    send(m);
    return;
  }
  auto content = current();
  if (content && shown_) {
    shown_ = Shown{*content, now};
    send(Message{Message::Do::Update, *content});
  } else {
    send(step(now, true));
  }
}

void Run::finish() {
  state_ = State::Off;
  bool had = shown_.has_value();
  shown_.reset();
  if (had) send(Message{Message::Do::End, {}});
}

}  // namespace lumra::phones::live_activity
