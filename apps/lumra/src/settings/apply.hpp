#pragma once

// The one writer of the settings: every change, from a page or from a feature on the
// user's behalf, is filtered by the administrator's locked keys, merged under the settings
// lock, given its restart decision, saved and stored, and then pushed to the rest of the
// program in a fixed order. The application's own changes (window places, a measured
// speed, a heard language) never overwrite a file that could not be read at start-up.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/poisonable.hpp"
#include "settings/effects.hpp"
#include "settings/file.hpp"

namespace lumra::settings {

inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// The record and its file as the application state keeps them.
struct Store {
  base::Poisonable<Settings>* current = nullptr;
  // Why the file could not be read at start-up; cleared by the first change saved.
  base::Poisonable<std::optional<std::string>>* unreadable = nullptr;
  SettingsFile* file = nullptr;
};

// What was decided while the lock was held, for the propagation.
struct Change {
  Settings settings;
  std::vector<std::string> changed;
  bool restart = false;
  std::optional<PairPack> live_pack;
  std::optional<std::string> unheard;
  bool look_changed = false;
  bool load_ahead_now = false;
  bool one_on_one_cleared = false;
  // Tells the pages the settings: the record stored when they are told, on the window
  // thread, so that a change propagated late never shows the pages an older record after
  // a newer one. None: `settings` is told.
  std::function<void()> tell_pages;
};

// The patch without the members whose keys are locked (names compared exactly).
Json allowed(const Json& patch, std::span<const std::string> locked);
// The first key of the patch that is locked, if any.
std::optional<std::string> first_locked(const Json& patch, std::span<const std::string> locked);

// The see-through look: not "solid" and a background of at least 0.15.
bool see_through(const Settings& s);

class Writer {
 public:
  Writer(Store store, Effects& effects) : store_(store), effects_(effects) {}

  // Merges, decides, saves, stores and propagates; locked keys are dropped silently.
  [[nodiscard]] std::expected<Settings, Error> apply(const Json& patch);
  // As `apply`, for a change whose every key is needed: a locked key refuses the whole
  // change with "locked: <key>" and nothing is applied.
  [[nodiscard]] std::expected<Settings, Error> apply_needed(const Json& patch);
  // The application's own change: the current record, unchanged, while the file could not
  // be read at start-up (or its marker's lock is broken).
  [[nodiscard]] std::expected<Settings, Error> apply_own(const Json& patch);
  // As `apply`, with the patch made from the record as stored, under the settings lock, so a
  // change that reads a value and writes it back loses no change saved meanwhile. No patch:
  // nothing is applied and the current record answers.
  using PatchOf = std::function<std::optional<Json>(const Settings& current)>;
  [[nodiscard]] std::expected<Settings, Error> apply_with(const PatchOf& patch_of);

  // A copy of the current record; the defaults when the lock is broken.
  Settings current() const;
  Effects& effects() const { return effects_; }

 private:
  // Merges what `patch_of` makes of the stored record (a patch already filtered by the
  // locked keys), saves, stores and propagates. `room_view`: whether a patch known in
  // advance holds that key; none when the patch is made under the lock.
  [[nodiscard]] std::expected<Settings, Error> merge_in(const PatchOf& patch_of,
                                                        std::optional<bool> room_view);

  Store store_;
  Effects& effects_;
};

// The propagation steps, in their order.
void propagate(Effects& e, const Change& c);

}  // namespace lumra::settings
