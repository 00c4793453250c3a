#include "phones/feature.hpp"

#include <chrono>

#include "phones/recognizer.hpp"
#include "settings/queries.hpp"

namespace lumra::phones {

StartSettings start_settings(const settings::Settings& s, const privacy::Policy& policy) {
  auto pair = settings::pair(s);
  return StartSettings{.profile = s.profile,
                       .offline = policy.offline,
                       .cloud = s.translation == "cloud",
                       .theme = s.theme,
                       .source = pair.source,
                       .target = pair.target,
                       .trusted_name = s.phones_trusted_name,
                       .lan_names_disabled = policy.disable_lan_names};
}

Feature::Feature(std::shared_ptr<phones::Surroundings> around,
                 std::shared_ptr<Surroundings> program,
                 std::shared_ptr<Connection::Surroundings> device)
    : around_(around),
      program_(std::move(program)),
      phones_(std::move(around)),
      connection_(std::move(device)) {}

std::expected<Json, std::string> Feature::start(const Json& labels) {
  return phones_.start(start_settings(program_->settings(), program_->policy()), labels);
}
void Feature::stop_and_announce() { phones_.stop_and_announce(); }
void Feature::stop() {
  (void)phones_.stop();
  // Quitting: the renewal round and a renewal it started end with it.
  do {
    renewal_.join_all();
  } while (renewal_.running() > 0);
}
Json Feature::status() { return phones_.status(); }
bool Feature::remove(std::uint32_t number) { return phones_.remove(number); }

std::expected<bool, std::string> Feature::copy_app_link(bool by_address) {
  auto link = phones_.app_link(by_address);
  if (!link) return false;
  if (auto copied = program_->copy(*link); !copied) return std::unexpected(copied.error());
  return true;
}

Json Feature::missed_lines(std::optional<std::uint64_t>) { return missed_.lines(); }

Json Feature::connection_status() { return connection_.status().value_or(Json(nullptr)); }
std::expected<void, std::string> Feature::connect(std::string link) {
  return connection_.connect(std::string_view(link));
}
void Feature::disconnect() { connection_.leave(LeaveReason::Disconnect); }
void Feature::leave_for_stop() { connection_.leave(LeaveReason::StopListening); }
void Feature::recognizer_fetch(const features::Settings& settings, bool asked) {
  (void)recognizer::fetch(settings, recognizer::status(), asked);
}
Json Feature::selfcheck_last() { return recognizer::last_selfcheck().value_or(Json(nullptr)); }

void Feature::set_theme(const std::string& theme) { phones_.set_theme(theme); }
void Feature::set_on_server(bool cloud) { phones_.set_on_server(cloud); }
std::vector<engine::core::PairPack> Feature::packs() { return phones_.packs(); }

void Feature::keep_renewing() {
  using namespace std::chrono_literals;
  // Once right after start-up, then every hour; each round reads the setting and the
  // policy afresh, and a round with nothing due starts nothing.
  auto started =
      renewal_.start("phone-renewal", "the trusted name's renewal", [this](std::stop_token stop) {
        do {
          auto service = around_->lan_server();
          if (!service) continue;
          auto policy = program_->policy();
          (void)trusted::renew_trusted(program_->settings().phones_trusted_name, policy.offline,
                                       policy.disable_lan_names, service->server, service->path,
                                       renewal_);
        } while (around_->clock().sleep_for(3600s, stop));
      });
  if (!started)
    base::diag("phones", "the trusted name is not renewed: " + started.error().message());
}

void Feature::feed_event(Json& object, bool mask, const engine::listen::FeedQueue* heard) {
  phones_.feed_event(object, mask, heard);
}
void Feature::run_started() { phones_.run_started(); }
void Feature::add_to_config(engine::core::EngineConfig& config,
                            const std::optional<std::filesystem::path>& whisper_dir) {
  phones_.add_to_config(config, whisper_dir);
}
std::uint64_t Feature::missed_begin() { return missed_.begin(); }
void Feature::missed_record(std::uint64_t run, Json& object) { missed_.record(run, object); }

}  // namespace lumra::phones
