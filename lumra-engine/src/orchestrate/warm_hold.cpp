#include "lumra/engine/orchestrate/warm_hold.hpp"

#include <utility>

namespace lumra::engine::orchestrate {

namespace {

class WarmHold final : public core::ServerUser {
 public:
  WarmHold(std::shared_ptr<llama::Hub> hub, core::ServerConfig settings)
      : hub_(std::move(hub)), settings_(std::move(settings)) {
    hub_->keep();
  }
  WarmHold(const WarmHold&) = delete;
  WarmHold& operator=(const WarmHold&) = delete;
  ~WarmHold() override {
    hub_->let_go();
    if (hub_->users() == 0) hub_->stop_if_alone();
  }

  const core::ServerConfig& settings() const override { return settings_; }
  std::unique_ptr<core::ServerUser> another() const override {
    return std::make_unique<WarmHold>(hub_, settings_);
  }

 private:
  std::shared_ptr<llama::Hub> hub_;
  core::ServerConfig settings_;
};

}  // namespace

std::unique_ptr<core::ServerUser> warm_hold(const llama::SharedServer& server,
                                            core::ServerConfig settings) {
  return std::make_unique<WarmHold>(server.hub(), std::move(settings));
}

}  // namespace lumra::engine::orchestrate
