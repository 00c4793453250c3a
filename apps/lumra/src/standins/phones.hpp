#pragma once

// Stands in for phone sharing until it is built: sharing cannot start, no phone is
// connected and a link is never one. Goes when phone sharing lands; its class is bound in
// `app::make_features`.

#include "features/phones.hpp"

namespace lumra::standins {

class Phones : public features::Phones {
 public:
  using Json = features::Json;

  std::expected<Json, std::string> start(const Json&) override {
    return std::unexpected("unavailable: phone sharing is not in this build");
  }
  void stop() override {}
  Json status() override { return Json{{"on", false}}; }
  bool remove(std::uint32_t) override { return false; }
  std::expected<bool, std::string> copy_app_link(bool) override { return false; }
  Json missed_lines(std::optional<std::uint64_t>) override { return Json::array(); }
  Json connection_status() override { return Json(nullptr); }
  std::expected<void, std::string> connect(std::string) override {
    return std::unexpected("not-a-link");
  }
  void disconnect() override {}
  void recognizer_fetch(const features::Settings&, bool) override {}
  Json selfcheck_last() override { return Json(nullptr); }
  void set_theme(const std::string&) override {}
  void set_on_server(bool) override {}

  void feed_event(const Json&, bool) override {}
  void add_to_config(engine::core::EngineConfig&,
                     const std::optional<std::filesystem::path>&) override {}
  std::uint64_t missed_begin() override { return 0; }
  void missed_record(std::uint64_t, const Json&) override {}
};

}  // namespace lumra::standins
