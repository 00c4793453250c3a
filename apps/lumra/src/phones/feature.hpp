#pragma once

// Phone sharing as the program reaches it: the phone server of `Phones` with what a start
// reads of the settings and the policy, the link put on the clipboard, the lines pages
// missed, the periodic renewal of the trusted name, and the other side: this device linked
// to a computer's phone server, with the phone recogniser's fixed answers.

#include <expected>
#include <functional>
#include <string>

#include "features/phones.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/thread.hpp"
#include "phones/connection.hpp"
#include "phones/missed.hpp"
#include "phones/phones.hpp"
#include "privacy/policy.hpp"

namespace lumra::phones {

// What a start of the phone server reads of the settings and the policy.
StartSettings start_settings(const settings::Settings& s, const privacy::Policy& policy);

struct Program {
  std::function<settings::Settings()> settings = [] { return settings::Settings{}; };
  std::function<privacy::Policy()> policy = [] { return privacy::Policy::current(); };
  // Puts a text on the system clipboard; the error is its text.
  std::function<std::expected<void, std::string>(const std::string&)> copy =
      [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("no clipboard");
  };
  // What connected mode needs of the device.
  Device device;
};

class Feature : public features::Phones {
 public:
  explicit Feature(Surroundings around = {}, Program program = {});

  std::expected<Json, std::string> start(const Json& labels) override;
  void stop_and_announce() override;
  void stop() override;
  Json status() override;
  bool remove(std::uint32_t number) override;
  std::expected<bool, std::string> copy_app_link(bool by_address) override;
  Json missed_lines(std::optional<std::uint64_t> had) override;
  Json connection_status() override;
  std::expected<void, std::string> connect(std::string link) override;
  void disconnect() override;
  void leave_for_stop() override;
  void recognizer_fetch(const features::Settings& settings, bool asked) override;
  Json selfcheck_last() override;
  void set_theme(const std::string& theme) override;
  void set_on_server(bool cloud) override;
  std::vector<engine::core::PairPack> packs() override;
  void keep_renewing() override;

  void feed_event(Json& object, bool mask) override;
  void run_started() override;
  void add_to_config(engine::core::EngineConfig& config,
                     const std::optional<std::filesystem::path>& whisper_dir) override;
  std::uint64_t missed_begin() override;
  void missed_record(std::uint64_t run, Json& object) override;

  // The phone server itself (tests).
  phones::Phones& server() { return phones_; }

 private:
  Program program_;
  std::function<std::optional<TrustedService>()> lan_server_;
  const base::Clock* clock_;
  Missed missed_;
  phones::Phones phones_;
  Connection connection_;
  // The renewal round and the renewals it starts; last, so that they end before the rest
  // goes.
  base::Crew renewal_;
};

}  // namespace lumra::phones
