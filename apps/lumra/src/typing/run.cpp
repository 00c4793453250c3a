#include "typing/run.hpp"

#include "lumra/engine/orchestrate/session.hpp"

namespace lumra::typing {

namespace orchestrate = engine::orchestrate;

std::expected<ChatPtr, Error> Runs::Surroundings::join(const llama::ServerConfig& config,
                                                       const std::atomic<bool>& stop) {
  LUMRA_TRY(joined, llama::SharedServer::join(config, false, stop), base::passed_on<Error>);
  return std::make_shared<llama::SharedServer>(std::move(*joined));
}

bool Runs::Surroundings::running(const llama::ServerConfig& config) {
  return llama::SharedServer::running(config);
}

bool Runs::holds_model() {
  std::lock_guard lock(loaded_mu_);
  return loaded_.has_value();
}

std::expected<Done, Error> Runs::run(bool polish, std::string_view text,
                                     std::optional<tr::Tone> tone) {
  LUMRA_TRY(config, around_->config());
  const llama::ServerConfig server = orchestrate::llama_config(config->server);
  std::expected<Done, Error> done;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(loaded_mu_);
    // A release that comes due while this run works stands down.
    ++generation_;
    if (loaded_ && !(loaded_->config == server)) loaded_.reset();
    if (!loaded_) {
      if (around_->session_exists() && !around_->running(server)) {
        LUMRA_TRY(fits, around_->room(*config));
      }
      around_->loading();
      LUMRA_TRY(chat, around_->join(server, join_stop_));
      loaded_ = Loaded{server, std::move(*chat)};
    }
    const tr::PairPack base = tr::pack(config->pack.name).value_or(tr::pair_packs().front());
    if (polish) {
      done = polish_text(*loaded_->chat, text, tone);
    } else {
      tr::Translator<ChatPtr> translator(loaded_->chat, pair_for(base, text));
      translator.terms().match_targets(translator.pack().languages.source == "ko");
      translator.terms().set_user(config->glossary);
      translator.terms().set_team(config->team_glossary);
      translator.set_packs(orchestrate::packs_of(config->packs));
      translator.set_tone(tone);
      translator.set_condensed(false);
      done = translate_text(translator, text);
    }
    generation = ++generation_;
  }
  release_when_idle(generation);
  return done;
}

void Runs::release_when_idle(std::uint64_t generation) {
  // Without the thread the model simply stays until the next run lets it go.
  (void)crew_.start("selection-idle", "selection model release",
                    [this, generation](std::stop_token stop) {
                      if (!around_->clock().sleep_for(around_->keep(), stop)) return;
                      std::lock_guard lock(loaded_mu_);
                      if (generation_ == generation) loaded_.reset();
                    });
}

}  // namespace lumra::typing
