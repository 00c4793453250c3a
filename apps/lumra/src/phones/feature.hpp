#pragma once

// Phone sharing as the program reaches it: the phone server of `Phones` with what a start
// reads of the settings and the policy, the link put on the clipboard, the lines pages
// missed, the periodic renewal of the trusted name, and the other side: this device linked
// to a computer's phone server, with the phone recogniser's fixed answers.

#include <expected>
#include <memory>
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

class Feature : public features::Phones {
 public:
  // What the feature reads of the program, each asked when needed. What is not overridden
  // finds the default settings, the policy now and no clipboard.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual settings::Settings settings() { return {}; }
    virtual privacy::Policy policy() { return privacy::Policy::current(); }
    // Puts a text on the system clipboard; the error is its text.
    virtual std::expected<void, std::string> copy(const std::string& /*text*/) {
      return std::unexpected("no clipboard");
    }
  };

  // The phone server's surroundings, the program's and, for connected mode, the device's.
  explicit Feature(
      std::shared_ptr<phones::Surroundings> around = std::make_shared<phones::Surroundings>(),
      std::shared_ptr<Surroundings> program = std::make_shared<Surroundings>(),
      std::shared_ptr<Connection::Surroundings> device =
          std::make_shared<Connection::Surroundings>());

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

  void feed_event(Json& object, bool mask, const engine::listen::FeedQueue* heard) override;
  void run_started() override;
  void add_to_config(engine::core::EngineConfig& config,
                     const std::optional<std::filesystem::path>& whisper_dir) override;
  std::uint64_t missed_begin() override;
  void missed_record(std::uint64_t run, Json& object) override;

  // The phone server itself (tests).
  phones::Phones& server() { return phones_; }

 private:
  std::shared_ptr<phones::Surroundings> around_;
  std::shared_ptr<Surroundings> program_;
  Missed missed_;
  phones::Phones phones_;
  Connection connection_;
  // The renewal round and the renewals it starts; last, so that they end before the rest
  // goes.
  base::Crew renewal_;
};

}  // namespace lumra::phones
