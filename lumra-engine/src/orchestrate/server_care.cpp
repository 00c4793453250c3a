#include "server_care.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/fragments.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/grounding.hpp"

namespace lumra::engine::orchestrate::translation {

using namespace std::chrono_literals;

void ServerCare::take_over(std::unique_ptr<Translator> t) {
  auto& m = s_.args.memory;
  if (s_.waiting_pack) {
    t->set_pack(*s_.waiting_pack);
    s_.args.pair = *s_.waiting_pack;
  }
  t->terms().set_user(m.user_glossary);
  t->terms().set_team(m.team_glossary);
  t->terms().set_material(m.material);
  t->terms().set_screen(m.screen);
  t->set_packs(m.packs);
  t->set_condensed(m.condensed);
  if (m.polite) t->set_tone(*m.polite ? tr::Tone::Polite : tr::Tone::Casual);
  s_.whole_source_drafts = !s_.args.pace.newest_drafts;
  s_.notice(core::notice::TranslationWarming{});
  s_.translator = std::move(t);
  s_.refiner = cloud::Refiner::start(s_.workers, *s_.translator, s_.args.events,
                                     s_.args.memory.kept, s_.args.clock);
  auto warmed = s_.translator->warm_up();
  std::expected<void, Error> checked;
  if (!warmed) checked = s_.server()->check();
  if (warmed || checked) {
    s_.health.checked_at = s_.now();
    ready();
  } else {
    s_.health.announce = true;
    restart(checked.error().message());
  }
  if (s_.args.pace.measure_wanted && s_.health.usable()) {
    s_.args.pace.measure_wanted = false;
    measure_speed();
  }
  if (s_.stopped()) {
    s_.translator.reset();
    s_.ended = true;
    return;
  }
  s_.waiting_pack.reset();
  s_.ready_at = s_.now();
}

void ServerCare::ready() {
  auto facts = s_.server()->facts();
  if (facts.fallback) {
    std::fprintf(stderr, "translation: not as configured: %s\n", facts.fallback_text.c_str());
  }
  s_.notice(
      core::notice::TranslationReady{facts.device, facts.backend, facts.model, facts.fallback});
}

void ServerCare::measure_speed() {
  std::vector<float> speeds;
  for (int probe = 1; probe <= 2; ++probe) {
    auto answer = s_.translator->ask(
        "Write the numbers from one to twenty in words, separated by commas. Reply with the "
        "list only.",
        fmt::format("Test {}", probe), 40);
    if (!answer) continue;
    if (auto speed = s_.server()->generation_speed()) speeds.push_back(*speed);
  }
  (void)s_.translator->warm_up();
  if (speeds.empty()) return;
  float speed = 0;
  for (float s : speeds) speed += s;
  speed /= static_cast<float>(speeds.size());
  std::uint8_t tier = speed >= 35 ? 0 : speed >= 15 ? 1 : 2;
  if (auto routes = cloud::routes(*s_.translator)) routes->set_device_keeps_up(tier == 0);
  if (tier == 2) {
    s_.args.pace.slow_count = 0;
    s_.args.pace.drafts_on = s_.args.pace.notes_on = s_.args.pace.slides_on = false;
  }
  s_.notice(core::notice::TranslationSpeed{
      tier, static_cast<std::uint32_t>(std::max(0.0f, speed) + 0.5f)});
}

void ServerCare::restart(std::string reason) {
  if (s_.health.restarting) return;
  s_.notice(core::notice::TranslationRestarting{reason});
  // Pairs routed by pace go to the cloud while the server restarts.
  if (auto routes = cloud::routes(*s_.translator)) routes->device_fell_behind();
  s_.health.failures = 0;
  auto warm = s_.translator->warm_up_request();
  auto [out, in] = base::unbounded<Restarted>();
  auto started = s_.workers.start(
      "lumra-translate-restart", "translation restart",
      [starter = s_.server()->restarter() ? s_.server()->restarter() : s_.args.starter,
       stoppers = s_.args.stoppers, stop = s_.args.stop, clock = s_.args.clock,
       warm = WarmUpRequest{warm.messages, warm.max_tokens}, reason,
       out = std::move(out)](std::stop_token) mutable {
        const base::Clock& c = clock ? *clock : base::real_clock();
        Restarted answer =
            starter ? start_again(starter, *stoppers, stop, warm, reason, c) : Restarted(reason);
        (void)out.send(std::move(answer));
      });
  if (!started) {
    unavailable(started.error().message());
    return;
  }
  s_.health.restarting.emplace(std::move(in));
}

void ServerCare::unavailable(std::string text) {
  s_.notice(core::notice::TranslationUnavailable{text});
  s_.health.unavailable = std::move(text);
  s_.health.since = s_.now();
}

void ServerCare::poll_restart() {
  if (!s_.health.restarting) return;
  auto r = s_.health.restarting->try_recv();
  if (!r) {
    if (r.error() == base::RecvFailure::Disconnected) s_.health.restarting.reset();
    return;
  }
  s_.health.restarting.reset();
  if (auto* text = std::get_if<std::string>(&*r)) {
    unavailable(*text);
    return;
  }
  auto* server = std::get_if<ServerBox>(&*r);
  if (!server) return;
  auto rebuilt = cloud::rebuild(*s_.translator, *server);
  s_.translator->backend()->replace(std::move(*server), std::move(rebuilt));
  s_.draft.reset();
  s_.health.unavailable.reset();
  s_.health.failures = 0;
  s_.health.checked_at = s_.now();
  s_.notice(core::notice::TranslationRestored{});
  if (s_.health.announce || s_.server()->facts().fallback) ready();
  s_.health.announce = false;
  if (s_.args.pace.measure_wanted) {
    s_.args.pace.measure_wanted = false;
    measure_speed();
  }
}

Outcome ServerCare::translate_plain(const Pending& p, std::optional<tr::Draft> prepared,
                                    bool drafts, std::string shown) {
  bool by_cloud = cloud::streams(*s_.translator);
  if (s_.health.restarting && !by_cloud) {
    // Translated again once the new server answers, so no line stays untranslated.
    s_.health.missed.push_back(p.line.id);
    return std::unexpected(Error(std::string(kRestarting)));
  }
  if (s_.health.unavailable) {
    std::string text = *s_.health.unavailable;
    if (s_.now() - s_.health.since >= 60s) restart(text);
    if (!by_cloud) return std::unexpected(Error("translation unavailable: " + text));
  }
  if (!s_.health.usable()) {
    auto result = attempt(p, prepared, drafts, std::move(shown));
    if (result) return *result;
    return std::unexpected(Error(fmt::format("{}: {}", kRestarting, result.error().message())));
  }
  auto result = attempt(p, prepared, drafts, std::move(shown));
  if (result) {
    s_.health.failures = 0;
    return *result;
  }
  std::string error = result.error().message();
  std::optional<std::string> restart_reason;
  bool counted = false;
  if (result.error().is_timeout()) {
    auto probe = s_.server()->probe();
    switch (probe.kind) {
      case ProbeOutcome::Kind::HealthFailed:
        restart_reason = probe.text;
        break;
      case ProbeOutcome::Kind::Answered:
        (void)s_.server()->allow_more_time();
        s_.health.failures = 0;
        break;
      case ProbeOutcome::Kind::Unclear:
        if (s_.server()->allow_more_time()) {
          s_.health.failures = 0;
        } else {
          counted = true;
        }
        break;
      case ProbeOutcome::Kind::NoLoop:
        counted = true;
        error = probe.text;
        break;
    }
  } else if (auto check = s_.server()->check(); check) {
    counted = true;
  } else {
    restart_reason = check.error().message();
  }
  if (counted) {
    if (s_.health.failures == 0) {
      s_.health.failures = 1;
    } else {
      restart_reason = "not answering: " + error;
    }
  }
  if (restart_reason) {
    restart(*restart_reason);
    s_.health.missed.push_back(p.line.id);
    return std::unexpected(Error(fmt::format("{}: {}", kRestarting, error)));
  }
  return std::unexpected(Error(error));
}

std::expected<tr::Translation, tr::Error> ServerCare::attempt(
    const Pending& p, const std::optional<tr::Draft>& prepared, bool drafts, std::string shown) {
  if (prepared) return s_.translator->translate_continuing(p.line.text, *prepared);
  bool show = cloud::streams(*s_.translator) || (drafts && s_.server()->in_process());
  std::string answer;
  std::optional<Instant> last;
  auto on_piece = [&](std::string_view piece) {
    if (!show) return;
    answer += piece;
    std::string so_far = trimmed(answer);
    std::string draft = tr::draft_only(p.line.text, so_far);
    if (s_.translator->pack().mask.takes_back(shown, draft)) return;
    Instant t = s_.now();
    if (last && t - *last < 800ms) return;
    last = t;
    shown = draft;
    if (draft.empty()) return;
    (void)s_.send(s_.draft_event(p.line.id, p.line.text, draft, p.line.speaker, std::nullopt));
  };
  return s_.translator->translate_streaming(p.line.text, on_piece);
}

}  // namespace lumra::engine::orchestrate::translation
