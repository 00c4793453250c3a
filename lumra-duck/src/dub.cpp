#include "lumra/duck/dub.hpp"

#include <system_error>

namespace lumra::duck {

float level_factor(std::string_view dub_level) {
  if (dub_level == "slight") return 0.5f;
  if (dub_level == "lower") return 0.2f;
  if (dub_level == "quiet") return 0.1f;
  if (dub_level == "almost_silent") return 0.03f;
  return 0.2f;
}

Dub::Dub(std::optional<std::filesystem::path> settings_file, Maker maker)
    : settings_file_(std::move(settings_file)), maker_(std::move(maker)) {}

std::optional<std::filesystem::path> Dub::state_file() const {
  if (!settings_file_) return std::nullopt;
  return settings_file_->parent_path() / kStateFileName;
}

std::shared_ptr<Ducker> Dub::slot() const { return set_.load() ? ducker_ : nullptr; }

void Dub::set_level(std::string_view dub_level) {
  if (auto ducker = slot()) ducker->set_level(level_factor(dub_level));
}

bool Dub::recover() {
  const auto file = state_file();
  std::error_code ec;
  if (!file || !std::filesystem::exists(*file, ec)) return false;
  auto started =
      crew_.start("lumra-unduck", "restoring lowered audio", [this, file](std::stop_token) {
        std::call_once(once_, [&] {
          if (maker_) ducker_ = maker_(*file);
          set_.store(true);
        });
        if (auto ducker = slot()) ducker->restore();
      });
  return started.has_value();
}

void Dub::quit() {
  if (auto ducker = slot(); ducker && ducker->is_lowered()) ducker->restore();
}

}  // namespace lumra::duck
