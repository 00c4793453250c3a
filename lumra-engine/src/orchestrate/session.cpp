#include "lumra/engine/orchestrate/session.hpp"

#include <utility>

#include "common.hpp"
#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/llama/backend.hpp"

namespace lumra::engine::orchestrate {

namespace {

std::optional<core::Fallback> fallback_of(const std::optional<llama::Fallback>& f) {
  if (!f) return std::nullopt;
  using C = llama::FallbackCode;
  using R = core::Fallback::Reason;
  R reason = R::NotBuilt;
  switch (f->code) {
    case C::NotBuilt: reason = R::NotBuilt; break;
    case C::CannotLoad: reason = R::CannotLoad; break;
    case C::GpuChosen: reason = R::GpuChosen; break;
    case C::StoppedAnswering: reason = R::StoppedAnswering; break;
    case C::CrashedLastTime: reason = R::CrashedLastTime; break;
  }
  return core::Fallback{f->message, false, reason};
}

class LlamaServer final : public Forwarding<Server> {
 public:
  LlamaServer(llama::SharedServer server, llama::ServerConfig config)
      : shared_(std::move(server)), config_(std::move(config)) {}

  std::expected<void, std::string> check() override {
    auto ok = shared_.check();
    if (!ok) return std::unexpected(ok.error().message());
    return {};
  }
  ProbeOutcome probe() override {
    auto p = shared_.server()->probe();
    if (!p) return {ProbeOutcome::Kind::HealthFailed, p.error().message()};
    switch (p->kind) {
      case llama::Probe::Kind::NoAnswer: return {ProbeOutcome::Kind::NoLoop, p->message};
      case llama::Probe::Kind::Working: return {ProbeOutcome::Kind::Answered, {}};
      case llama::Probe::Kind::Unclear: break;
    }
    return {ProbeOutcome::Kind::Unclear, {}};
  }
  bool allow_more_time() override { return shared_.server()->allow_more_time(); }
  std::optional<float> generation_speed() override { return shared_.generation_speed(); }
  bool in_process() const override { return config_.in_process; }
  ServerFacts facts() const override {
    ServerFacts f;
    const auto& s = *shared_.server();
    if (s.device()) f.device = s.device()->name;
    f.model = config_.model.filename().string();
    if (auto b = shared_.backend()) f.backend = std::string(llama::backend_name(b));
    f.fallback = fallback_of(s.fallback());
    if (s.fallback()) f.fallback_text = s.fallback()->display();
    return f;
  }
  core::SharedStopper stopper() const override {
    return [stopper = shared_.stopper()] { stopper.stop(); };
  }
  Starter restarter() const override {
    return [restarter = shared_.restarter(),
            config = config_](const core::Flag& stop) -> std::expected<ServerBox, StartFailure> {
      auto started = restarter.restart(*stop);
      if (!started) {
        return std::unexpected(StartFailure{
            started.error().message(), started.error().kind() == tr::Error::Kind::Stopped});
      }
      return std::make_shared<LlamaServer>(std::move(*started), config);
    };
  }

 protected:
  tr::Chat& inner() override { return shared_; }

 private:
  llama::SharedServer shared_;
  llama::ServerConfig config_;
};

tr::PairPack session_pair(const core::EngineConfig& config) {
  if (auto p = tr::pack(config.pack.name)) return *p;
  return tr::pair_packs().front();
}

std::vector<translate::terms::Pack> packs_of(const std::vector<core::Pack>& packs) {
  std::vector<translate::terms::Pack> out;
  for (const auto& p : packs) out.push_back(pack_of(p));
  return out;
}

}  // namespace

ServerBox llama_server(llama::SharedServer server, llama::ServerConfig config) {
  return std::make_shared<LlamaServer>(std::move(server), std::move(config));
}

llama::ServerConfig llama_config(const core::ServerConfig& server) {
  auto config = llama::ServerConfig::make(server.program, server.model);
  config.gpu_layers = server.gpu_layers;
  config.device = server.gpu;
  config.in_process = server.in_process;
  return config;
}

std::expected<std::unique_ptr<Translator>, StartFailure> start_translator(
    const core::EngineConfig& config, const core::Flag& stop, const core::EventSender& events) {
  auto server_config = llama_config(config.server);
  auto started = (!config.server_choice && !config.warm)
                     ? llama::SharedServer::start(server_config, *stop)
                     : llama::SharedServer::join(server_config, false, *stop);
  if (!started) {
    return std::unexpected(StartFailure{started.error().message(),
                                        started.error().kind() == tr::Error::Kind::Stopped});
  }
  if (stop->load()) return std::unexpected(StartFailure{"translation server: stopped", true});
  auto server = llama_server(std::move(*started), server_config);
  auto cloud_first = cloud::model(server, config.cloud, events);
  if (config.speed_tier && cloud_first->routes()) {
    auto routes = *cloud_first->routes();
    routes.set_device_keeps_up(*config.speed_tier == core::SpeedTier::RealTime);
  }
  auto backend = std::make_shared<Backend>(server, std::move(cloud_first));
  auto translator = std::make_unique<Translator>(std::move(backend), session_pair(config));
  translator->terms().set_user(config.glossary);
  translator->terms().set_team(config.team_glossary);
  translator->set_condensed(config.condensed);
  translator->set_packs(packs_of(config.packs));
  return translator;
}

TranslationArgs translation_args(core::TranslationThread& thread, core::ClockRef clock) {
  const auto& config = thread.config;
  TranslationArgs args;
  args.queue = std::move(thread.queue);
  args.said = std::move(thread.said);
  args.consented = config.speakers && config.speakers->voices && config.speakers->names;
  args.events = thread.events;
  args.stop = thread.stop;
  args.clock = std::move(clock);
  args.pair = session_pair(config);
  args.stoppers = thread.shared_stopper ? thread.shared_stopper
                                        : std::make_shared<core::StopperSlot>();
  auto& m = args.memory;
  m.user_glossary = config.glossary;
  m.team_glossary = config.team_glossary;
  m.packs = packs_of(config.packs);
  m.watch.replace(packs_of(config.auto_packs));
  m.material = entries_of(config.material);
  m.my_names = config.my_names;
  m.viewing = thread.profile;
  m.condensed = config.condensed;
  m.kept = std::make_shared<Kept>(thread.events);
  args.pace.drafts_on = config.drafts;
  args.pace.notes_on = config.notes;
  args.pace.measure_wanted = config.measure_speed;
  args.pace.newest_drafts = config.family_in_force() == core::Family::System;
  return args;
}

void fill(core::Services& services) {
  if (!services.load_translator) {
    services.load_translator = [](const core::EngineConfig& config,
                                  const core::TranslatorSender& to_translator,
                                  const core::EventSender& events, const core::Flag& stop) {
      auto started = start_translator(config, stop, events);
      if (!started) {
        if (started.error().stopped) return core::TranslatorGo{core::TranslatorGo::Kind::Refused, {}};
        return core::TranslatorGo{core::TranslatorGo::Kind::Failed, started.error().text};
      }
      auto loaded = std::make_unique<Loaded>();
      loaded->translator = std::move(*started);
      core::TranslatorSender queue = to_translator;
      auto sent = queue.send(core::to_translator::Translator{std::move(loaded)});
      if (!sent || stop->load()) return core::TranslatorGo{core::TranslatorGo::Kind::Refused, {}};
      return core::TranslatorGo{core::TranslatorGo::Kind::Go, {}};
    };
  }
  if (!services.translate) {
    services.translate = [clock = services.clock](core::TranslationThread& thread) {
      translate(translation_args(thread, clock));
    };
  }
  if (!services.transcribe) {
    services.transcribe = [clock = services.clock](core::TranslationThread& thread) {
      const auto& config = thread.config;
      CaptionArgs args;
      args.queue = std::move(thread.queue);
      args.said = std::move(thread.said);
      args.events = thread.events;
      args.stop = thread.stop;
      args.clock = clock;
      args.pair = session_pair(config);
      auto engines = config.outside_translator ? config.outside_translator : config.system;
      if (auto outside = std::dynamic_pointer_cast<OutsideEngines>(engines)) {
        args.outside = outside->translator;
      }
      args.glossary = config.glossary;
      args.team_glossary = config.team_glossary;
      args.my_names = config.my_names;
      args.viewing = thread.profile;
      args.kept = std::make_shared<Kept>(thread.events);
      transcribe(std::move(args));
    };
  }
}

}  // namespace lumra::engine::orchestrate
