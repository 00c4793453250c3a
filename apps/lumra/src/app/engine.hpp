#pragma once

// The engine host as the application holds it: its runs reach every window on the
// "engine" channel, it reads the application's settings, and in preview mode it plays
// the setup's scripted sessions.

#include <memory>
#include <vector>

#include "app/handle.hpp"
#include "app/neighbours.hpp"
#include "host/host.hpp"
#include "host/neighbours.hpp"

namespace lumra::app {

// What the engine host asks of the application, filled from the handle. The settings are
// looked up when asked, so the host may be made before the application state.
host::Neighbours host_neighbours(Handle h, const features::Features& features);

// `Host` over the engine host itself.
class EngineHost final : public Host {
 public:
  explicit EngineHost(std::shared_ptr<const host::Neighbours> neighbours);

  bool is_running() const override;
  void stop_within(std::chrono::nanoseconds limit) override;
  void warm_release() override;
  void warm_on_change(std::function<void(engine::core::WarmState)> callback) override;
  void warm_set_keep(std::chrono::nanoseconds keep) override;
  host::EngineHost* engine() override { return host_.get(); }

 private:
  std::unique_ptr<host::EngineHost> host_;
};

}  // namespace lumra::app
