// The privacy proof and the optional improvement contributions.

#include <fmt/format.h>

#include "app/state.hpp"
#include "commands/groups.hpp"
#include "os/update.hpp"
#include "privacy/improve.hpp"
#include "privacy/network.hpp"
#include "privacy/policy.hpp"

namespace lumra::commands {
namespace {

namespace improve = privacy::improve;

privacy::service::Emit emitter(Request& r) {
  Handle h = r.h;
  return [h](const std::string& event, const Json& payload) { h.ui->emit(event, payload); };
}

Json contributions(const std::vector<improve::Contribution>& lines) {
  Json out = Json::array();
  for (const auto& c : lines) out.push_back(Json(c.to_json()));
  return out;
}

// The network check runs lsof, up to a minute when it hangs, every 2 s while the page is
// shown: the pool, never the window thread.
Answer privacy_check(Request& r) {
  const Settings s = settings_of(r);
  os::update::Context update;
  update.config =
      Json{{"endpoints", r.h.config->updater.endpoints}, {"pubkey", r.h.config->updater.pubkey}};
  privacy::network::Features f;
  f.listening = r.layer.session()->is_running();
  f.updates = os::update::checks_at_start(update);
  f.nearby = r.layer.nearby()->serving();
  Json answer =
      privacy::network::privacy_check(s, privacy::Policy::current(), f, privacy::network::check());
  // Cloud voices are not offered: the page shows no row for them.
  answer["features"]["cloud_voices"] = nullptr;
  return ok(std::move(answer));
}

Answer improve_send(Request& r) {
  const char* key = "lines";
  if (!r.args.is_object() || !r.args.contains(key)) {
    return fail(
        bad_args(r.name, key, fmt::format("command {} missing required key {}", r.name, key)));
  }
  const Json& lines = r.args[key];
  if (!lines.is_array()) return fail(bad_args(r.name, key, "invalid type: expected a sequence"));
  std::vector<improve::Contribution> parsed;
  for (const Json& line : lines) {
    auto c = improve::Contribution::from_json(line);
    if (!c) return fail(bad_args(r.name, key, c.error()));
    parsed.push_back(std::move(*c));
  }
  return from(improve::improve_send(r.layer.state().improvement_candidates, settings_of(r), parsed,
                                    emitter(r)));
}

Answer improve_mark(Request& r) {
  improve::Mark m;
  m.source = r.bind.need<std::string>("source");
  m.translation = r.bind.need<std::string>("translation");
  m.source_language = r.bind.need<std::string>("sourceLang");
  m.target_language = r.bind.need<std::string>("targetLang");
  m.correction = r.bind.maybe<std::string>("correction");
  if (!r.bind) return r.bind.failure();
  return ok(improve::improve_mark(r.layer.state().improvement_candidates, settings_of(r),
                                  r.layer.session()->shared_model(), std::move(m), emitter(r)));
}

Answer improve_preview(Request& r) {
  bool masking = r.bind.need<bool>("masking");
  auto speakers = r.bind.need<std::vector<std::string>>("speakers");
  if (!r.bind) return r.bind.failure();
  return ok(contributions(improve::improve_preview(r.layer.state().improvement_candidates,
                                                   settings_of(r), masking, speakers)));
}

constexpr Command kCommands[] = {
    {"privacy_check", Kind::Blocking, privacy_check},
    {"improve_delete", Kind::Blocking,
     [](Request& r) { return from(improve::improve_delete(settings_of(r))); }},
    {"improve_send", Kind::Blocking, improve_send},
    {"improve_count", Kind::Sync,
     [](Request& r) { return ok(r.layer.state().improvement_candidates.count()); }},
    {"improve_preview", Kind::Sync, improve_preview},
    {"improve_mark", Kind::Sync, improve_mark},
};

}  // namespace

std::span<const Command> privacy_commands() { return kCommands; }

}  // namespace lumra::commands
