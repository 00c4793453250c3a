#pragma once

// The settings as the application state keeps them, in a temporary folder, with a writer
// whose changes reach nothing else: what the glossary changes of these tests go through.

#include <algorithm>
#include <memory>

#include "../settings/effects_fake.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "settings/apply.hpp"
#include "settings/credentials.hpp"

namespace lumra::context::test {

struct SettingsKept {
  explicit SettingsKept(settings::Settings s = {}) : current(std::move(s)) {}
  testing::TempDir dir{"lumra-context-settings"};
  std::unique_ptr<settings::CredentialStore> keys = settings::file_store(dir / "credentials");
  base::Poisonable<settings::Settings> current;
  base::Poisonable<std::optional<std::string>> unreadable;
  settings::SettingsFile file{dir / "config.json", *keys};
  settings::test::RecordingEffects effects;
  settings::Writer writer{settings::Store{&current, &unreadable, &file}, effects};

  std::string glossary() { return writer.current().glossary; }
  long glossary_pushes() const {
    const auto calls = effects.calls();
    return std::count(calls.begin(), calls.end(), "push_glossary");
  }
};

}  // namespace lumra::context::test
