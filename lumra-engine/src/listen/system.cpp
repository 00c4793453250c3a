#include "lumra/engine/listen/system.hpp"

#include <iostream>

#include "lumra/base/text.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/listen/phone.hpp"

namespace lumra::engine::listen::system {

using namespace std::chrono_literals;
using spoken::Routing;
namespace text = base::text;

namespace {

constexpr std::array<std::string_view, 5> kOthers = {"en", "ko", "es", "zh", "ja"};

class Nothing final : public SystemSpeech {
 public:
  [[nodiscard]] std::expected<ListeningBox, Error> listen(
      std::string_view, const std::vector<std::string>&) override {
    return std::unexpected(Error(std::string(kNoSystemRecognizer)));
  }
  bool permitted() override { return true; }
  std::string name() const override { return "no system recognizer"; }
  [[nodiscard]] std::expected<CaptureBox, Error> capture() override {
    return std::unexpected(Error(std::string(kNoSystemRecognizer)));
  }
};

class Direct final : public Streams {
 public:
  [[nodiscard]] std::expected<std::pair<ListeningBox, std::string>, Error> listen(
      SystemSpeech& speech, std::string_view language,
      const std::vector<std::string>& hints) override {
    LUMRA_TRY(stream, speech.listen(language, hints));
    return std::pair{std::move(*stream), speech.name()};
  }
};

class Boosted final : public Streams {
 public:
  explicit Boosted(phone::Boost boost) : boost_(std::move(boost)) {}
  [[nodiscard]] std::expected<std::pair<ListeningBox, std::string>, Error> listen(
      SystemSpeech& speech, std::string_view language,
      const std::vector<std::string>& hints) override {
    return boost_.listen(speech, language, hints);
  }

 private:
  phone::Boost boost_;
};

// More than two words, or up to two words with more than 12 letters and digits.
bool is_long(std::string_view s) {
  std::size_t words = 0, letters = 0;
  bool in_word = false;
  for (char32_t c : text::to_u32(s)) {
    bool white = text::is_white_space(c);
    if (!white && !in_word) ++words;
    in_word = !white;
    if (text::is_alphanumeric(c)) ++letters;
  }
  return words > 2 || letters > 12;
}

struct Loop {
  const core::EngineConfig& config;
  core::ListenContext& context;
  const core::Flag& stop;
  const core::ClockRef& clock;
  std::uint64_t id;
  bool open = false;

  Route current, previous;
  std::string foreign;
  bool noticed = false;

  bool halted() const { return stop->load() || context.finishing->load(); }

  void event(core::Event e) { (void)context.events.send(std::move(e)); }
  void state(core::SessionState s) { event(core::state_event(std::move(s))); }

  void withdraw() {
    if (!open) return;
    event(core::event::Discard{id});
    ++id;
    open = false;
  }

  std::vector<std::string> languages_of(const Route& r) const {
    switch (r.kind) {
      case Routing::Shown:
        return {r.what, r.what};
      case Routing::Other:
        if (auto p = core::pack(r.what)) return {p->source, p->target};
        [[fallthrough]];
      default:
        return {config.pack.source, config.pack.target};
    }
  }

  void partial(std::string_view said) {
    auto t = std::string(base::text::trim(said));
    if (t.empty() || current.kind == Routing::Unrouted) return;
    event(core::event::Partial{id, t, "", {}, languages_of(current)});
    open = true;
  }

  void finished(std::string_view said) {
    auto t = std::string(base::text::trim(said));
    std::optional<Route> routing;
    if (current.kind != Routing::Unrouted)
      routing = current;
    else if (!foreign.empty() && !noticed && !is_long(t))
      routing = previous;
    if (!t.empty() && routing) {
      core::HeardLine line;
      line.text = t;
      line.heard_at = clock->now();
      line.sent_at = line.heard_at;
      line.id = id;
      if (routing->kind == Routing::Shown) line.language = routing->what;
      if (routing->kind == Routing::Other) line.pair = routing->what;
      (void)context.to_translator.send(core::to_translator::Line{std::move(line)});
    } else {
      if (open) event(core::event::Discard{id});
      if (!t.empty() && !foreign.empty() && !noticed) {
        event(core::notice_event(core::notice::OtherLanguage{foreign}));
        noticed = true;
      }
    }
    ++id;
    open = false;
  }

  void change(Route next) {
    if (next == current) return;
    noticed = false;
    if (current.kind != Routing::Unrouted) previous = current;
    current = std::move(next);
  }

  enum class After { Restart, Leave };

  After run(SystemListening& stream, bool hinted) {
    current = previous = Route{};
    foreign.clear();
    noticed = false;
    while (true) {
      if (halted()) {
        withdraw();
        return After::Leave;
      }
      if (context.paused->load()) {
        withdraw();
        return After::Restart;
      }
      auto heard = stream.next(200ms);
      if (!heard) continue;
      if (auto* p = std::get_if<heard::Partial>(&*heard)) {
        partial(p->text);
      } else if (auto* f = std::get_if<heard::Final>(&*heard)) {
        finished(f->text);
      } else if (auto* s = std::get_if<heard::Stopped>(&*heard)) {
        withdraw();
        std::cerr << "system recognizer stopped, starting it again: " << s->reason << '\n';
        clock->sleep_for(500ms);
        return After::Restart;
      } else if (auto* failed = std::get_if<heard::Failed>(&*heard)) {
        if (open) event(core::event::Discard{id});
        state(core::SessionState::failed(failed->reason));
        return After::Leave;
      } else if (auto* l = std::get_if<heard::Language>(&*heard)) {
        if (!hinted) continue;
        foreign.clear();
        change(route(config, l->code));
      } else if (auto* o = std::get_if<heard::OtherLanguage>(&*heard)) {
        if (!hinted) continue;
        foreign = spoken::primary(o->code);
        change(Route{Routing::Unrouted, {}});
      }
    }
  }
};

}  // namespace

std::shared_ptr<SystemSpeech> no_system_speech() { return std::make_shared<Nothing>(); }

Route route(const core::EngineConfig& config, std::string_view code) {
  auto p = spoken::primary(code);
  if (p == spoken::primary(config.pack.source)) return {Routing::Forward, {}};
  if (p == spoken::primary(config.pack.target)) return {Routing::Shown, config.pack.target};
  for (const auto& u : config.understood)
    if (spoken::primary(u) == p) return {Routing::Shown, u};
  if (config.auto_other_language && std::ranges::find(kOthers, p) != kOthers.end())
    if (auto pack = spoken::pack_into(p, config.pack.target)) return {Routing::Other, pack->name};
  return {Routing::Unrouted, {}};
}

std::vector<std::string> others(const core::EngineConfig& config) {
  std::vector<std::string> out;
  auto own = spoken::primary(config.pack.source);
  for (auto code : kOthers)
    if (code != own && route(config, code).kind != Routing::Unrouted) out.emplace_back(code);
  return out;
}

StreamsMaker standard_streams() {
  return [](const core::EngineConfig& config,
            const core::EventSender& events) -> std::unique_ptr<Streams> {
    if (auto boost = phone::start(config, events)) return std::make_unique<Boosted>(std::move(*boost));
    return std::make_unique<Direct>();
  };
}

void hear(const Engines& engines, const core::EngineConfig& config, core::ListenContext& context,
          const core::Flag& stop, core::ClockRef clock, const StreamsMaker& streams) {
  auto speech = engines.speech ? engines.speech : no_system_speech();
  std::vector<std::string> hints;
  if (config.auto_other_language && !config.same_language) hints = others(config);
  auto source = streams(config, context.events);
  if (stop->load()) return;
  Loop loop{config, context, stop, clock, config.first_line_id, false, {}, {}, {}, false};
  while (!loop.halted()) {
    if (context.paused->load()) {
      loop.state(core::SessionState::paused());
      while (context.paused->load() && !loop.halted()) clock->sleep_for(20ms);
      continue;
    }
    auto stream = source->listen(*speech, config.pack.source, hints);
    if (!stream) {
      if (stream.error().permission_missing()) {
        loop.state(core::SessionState::permission(0, 1));
        clock->sleep_for(1s);
        while (!speech->permitted() && !loop.halted()) clock->sleep_for(200ms);
        continue;
      }
      loop.state(core::SessionState::failed(stream.error().message()));
      return;
    }
    loop.state(core::SessionState::listening(stream->second));
    if (stop->load()) return;
    auto after = loop.run(*stream->first, !hints.empty());
    if (after == Loop::After::Leave) return;
  }
}

std::function<void(const core::EngineConfig&, core::ListenContext&, const core::Flag&)> service() {
  return [](const core::EngineConfig& config, core::ListenContext& context, const core::Flag& stop) {
    auto engines = std::dynamic_pointer_cast<const Engines>(config.system);
    hear(engines ? *engines : Engines{}, config, context, stop);
  };
}

}  // namespace lumra::engine::listen::system
