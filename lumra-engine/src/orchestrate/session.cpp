#include "lumra/engine/orchestrate/session.hpp"

#include <utility>

#include "common.hpp"
#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/warm_hold.hpp"
#include "lumra/engine/notes/voices.hpp"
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

// The server library's failure, a start the stop flag ended told apart.
Error start_failure(const tr::Error& error) {
  return error.kind() == tr::Error::Kind::Stopped ? Error::stopped(error.message())
                                                  : Error(error.message());
}

class LlamaServer final : public Forwarding<Server> {
 public:
  LlamaServer(llama::SharedServer server, llama::ServerConfig config)
      : shared_(std::move(server)), config_(std::move(config)) {}

  [[nodiscard]] std::expected<void, Error> check() override {
    LUMRA_TRY(ok, shared_.check(), base::passed_on<Error>);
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
            config = config_](const core::Flag& stop) -> std::expected<ServerBox, Error> {
      LUMRA_TRY(started, restarter.restart(*stop), start_failure);
      return std::make_shared<LlamaServer>(std::move(*started), config);
    };
  }

 protected:
  tr::ChatRef inner() override { return shared_; }

 private:
  llama::SharedServer shared_;
  llama::ServerConfig config_;
};

tr::PairPack session_pair(const core::EngineConfig& config) {
  if (auto p = tr::pack(config.pack.name)) return *p;
  return tr::pair_packs().front();
}

// Takes what the meeting's earlier run kept, and leaves the handle in the session's slot
// for the run after this one.
void continue_meeting(core::TranslationThread& thread, Memory& m) {
  auto* held = dynamic_cast<SoFar*>(thread.so_far.get());
  if (!held) return;
  m.so_far = held->memory;
  if (auto kept = held->memory.take()) {
    for (std::size_t i = 0; i < kept->transcript.size(); ++i) {
      const auto& l = kept->transcript[i];
      m.transcript.push_back(NoteLine{l.text, l.translation, l.speaker, l.id});
    }
    if (m.notebook && kept->notebook) m.notebook = std::move(kept->notebook);
  }
  if (auto& slot = thread.config.so_far) {
    std::lock_guard lock(slot->mutex);
    if (!slot->kept) slot->kept = std::move(thread.so_far);
  }
}

}  // namespace

std::vector<translate::terms::Pack> packs_of(const std::vector<core::Pack>& packs) {
  std::vector<translate::terms::Pack> out;
  for (const auto& p : packs) out.push_back(pack_of(p));
  return out;
}

notes::ModelLoader notes_loader(const core::EngineConfig& config, core::Flag stop,
                                std::shared_ptr<core::StopperSlot> stoppers) {
  auto own = std::make_shared<core::EngineConfig>(config);
  // The notes are written in the other language of the pair, by the local model only.
  if (auto reverse = config.pack.reverse()) own->pack = *reverse;
  own->cloud.reset();
  return [own, stop = std::move(stop), stoppers = std::move(stoppers)]() -> notes::Loaded {
    auto started = start_translator(*own, stop);
    if (!started) {
      if (started.error().by_stop()) return notes::Stopping{};
      return notes::LoadFailed{started.error().message()};
    }
    if (stoppers) stoppers->keep((*started)->backend()->server()->stopper());
    return std::unique_ptr<tr::TranslatorCore>(std::move(*started));
  };
}

notes::ModelLoader device_notes_loader(const core::EngineConfig& config, refine::DeviceModel model) {
  auto pack = session_pair(config);
  if (auto reverse = config.pack.reverse()) {
    if (auto p = tr::pack(reverse->name)) pack = *p;
  }
  return [pack = std::move(pack), model = std::move(model)]() -> notes::Loaded {
    return std::unique_ptr<tr::TranslatorCore>(
        std::make_unique<tr::Translator<refine::DeviceModel>>(model, pack));
  };
}

void run_speakers(core::SpeakerThread& thread, notes::VoiceLoader load, const base::Clock& clock) {
  notes::VoicesInputs in;
  in.clock = &clock;
  in.config = notes::SpeakerConfig{thread.config.participants, thread.config.model,
                                   thread.config.voices, thread.config.names};
  in.load = std::move(load);
  in.requests = std::move(thread.queue);
  in.answers = thread.said;
  in.slot = thread.guess;
  in.stop = thread.stop;
  in.report = [events = thread.events](const std::string& reason) mutable {
    (void)events.send(core::notice_event(core::notice::SpeakersUnavailable{reason}));
  };
  notes::run_voices(std::move(in));
}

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

std::expected<std::unique_ptr<Translator>, Error> start_translator(
    const core::EngineConfig& config, const core::Flag& stop, const core::EventSender& events) {
  auto server_config = llama_config(config.server);
  LUMRA_TRY(started,
            (!config.server_choice && !config.warm)
                ? llama::SharedServer::start(server_config, *stop)
                : llama::SharedServer::join(server_config, false, *stop),
            start_failure);
  if (stop->load()) return std::unexpected(Error::stopped("translation server: stopped"));
  if (config.warm) config.warm->keep_server(*warm_hold(*started, config.server));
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
  args.stronger = cloud::stronger;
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
  m.jargon = finishing::session_jargon(config.terms);
  m.kept = std::make_shared<Kept>(thread.events, m.jargon, thread.profile);
  m.refiner = refine::OnDevice::start(config.refine_on_device, args.pair, m.kept, args.clock);
  if (config.notes) m.notebook.emplace();
  continue_meeting(thread, m);
  args.pace.draft_interval = config.translation_wait;
  args.pace.drafts_on = config.drafts;
  args.pace.notes_on = config.notes;
  args.pace.measure_wanted = config.measure_speed;
  args.pace.newest_drafts = config.family_in_force() == core::Family::System;
  return args;
}

void fill(core::Services& services) {
  if (!services.server_running) {
    services.server_running = [](const core::ServerConfig& settings) {
      return llama::SharedServer::running(llama_config(settings));
    };
  }
  if (!services.join_server) {
    services.join_server =
        [](const core::ServerConfig& settings) -> std::optional<core::SharedServer> {
      // The warm keeper's preparation cannot be cancelled; it holds the hub, not this handle.
      const std::atomic<bool> never(false);
      auto joined = llama::SharedServer::join(llama_config(settings), false, never);
      if (!joined) return std::nullopt;
      return warm_hold(*joined, settings);
    };
  }
  if (!services.load_translator) {
    services.load_translator = [](const core::EngineConfig& config,
                                  const core::TranslatorSender& to_translator,
                                  const core::EventSender& events, const core::Flag& stop) {
      auto started = start_translator(config, stop, events);
      if (!started) {
        if (started.error().by_stop())
          return core::TranslatorGo{core::TranslatorGo::Kind::Refused, {}};
        return core::TranslatorGo{core::TranslatorGo::Kind::Failed, started.error().message()};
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
      args.jargon = finishing::session_jargon(config.terms);
      args.kept = std::make_shared<Kept>(thread.events, args.jargon, thread.profile);
      args.condensed = config.condensed;
      args.refiner = refine::OnDevice::start(config.refine_on_device && args.outside, args.pair,
                                             args.kept, clock);
      if (config.translate_others && !args.outside) {
        args.others = others::others_starter(
            config, thread.events,
            thread.shared_stopper ? thread.shared_stopper : std::make_shared<core::StopperSlot>(),
            thread.stop, clock);
      }
      args.consented = config.speakers && config.speakers->voices && config.speakers->names;
      if (!args.outside) {
        args.notes_starter.emplace(thread.stop, args.pair, thread.events,
                                   notes_loader(config, thread.stop, thread.shared_stopper),
                                   clock ? *clock : base::real_clock());
      } else if (auto model = config.notes ? refine::registered_note_taker() : std::nullopt) {
        args.notes_starter.emplace(thread.stop, args.pair, thread.events,
                                   device_notes_loader(config, std::move(*model)),
                                   clock ? *clock : base::real_clock());
      }
      transcribe(std::move(args));
    };
  }
  if (!services.speakers) {
    services.speakers = [clock = services.clock](core::SpeakerThread& thread) {
      run_speakers(thread, notes::speaker_model_loader(), clock ? *clock : base::real_clock());
    };
  }
}

}  // namespace lumra::engine::orchestrate
