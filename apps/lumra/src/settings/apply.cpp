#include "settings/apply.hpp"

#include <algorithm>

#include "settings/merge.hpp"
#include "settings/restart.hpp"

namespace lumra::settings {

Json allowed(const Json& patch, std::span<const std::string> locked) {
  if (!patch.is_object()) return patch;
  Json out = patch;
  for (const auto& k : locked) out.erase(k);
  return out;
}

std::optional<std::string> first_locked(const Json& patch, std::span<const std::string> locked) {
  if (!patch.is_object()) return std::nullopt;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (std::find(locked.begin(), locked.end(), it.key()) != locked.end()) return it.key();
  }
  return std::nullopt;
}

bool see_through(const Settings& s) { return s.window_effect != "solid" && s.caption_bg >= 0.15; }

Settings Writer::current() const {
  auto g = store_.current->lock();
  if (!g) return Settings{};
  return **g;
}

std::expected<Settings, Error> Writer::apply_needed(const Json& patch) {
  const auto locked = effects_.locked_keys();
  if (auto key = first_locked(patch, locked)) return std::unexpected(Error("locked: " + *key));
  return apply(patch);
}

std::expected<Settings, Error> Writer::apply_own(const Json& patch) {
  // The marker is let go before the settings are read: a save takes the settings first
  // and the marker second, and the opposite order here could deadlock with it.
  bool marked = false;
  {
    auto marker = store_.unreadable->lock();
    marked = !marker || (*marker)->has_value();
  }
  if (marked) return current();
  return apply(patch);
}

std::expected<Settings, Error> Writer::apply(const Json& raw) {
  const Json patch = allowed(raw, effects_.locked_keys());
  return merge_in([&](const Settings&) { return std::optional<Json>(patch); },
                  patch.is_object() && patch.contains("room_view"));
}

std::expected<Settings, Error> Writer::apply_with(const PatchOf& patch_of) {
  const auto locked = effects_.locked_keys();
  return merge_in(
      [&](const Settings& current) -> std::optional<Json> {
        auto patch = patch_of(current);
        if (!patch) return std::nullopt;
        return allowed(*patch, locked);
      },
      std::nullopt);
}

std::expected<Settings, Error> Writer::merge_in(const PatchOf& patch_of,
                                                std::optional<bool> room_view) {
  const bool setup_open = effects_.setup_open();
  Change c;
  if (room_view.value_or(false)) c.one_on_one_cleared = effects_.take_one_on_one();

  std::optional<std::string> notice;
  bool stored = false;
  {
    auto held = store_.current->lock();
    if (!held) return std::unexpected(Error(std::string(kPoisoned)));
    const Settings& old_s = **held;
    const std::optional<Json> patch = patch_of(old_s);
    if (!patch) return old_s;
    // A patch made under the lock is only known now; the flag's swap is safe to ask here.
    if (!room_view && patch->is_object() && patch->contains("room_view"))
      c.one_on_one_cleared = effects_.take_one_on_one();
    LUMRA_TRY(merge, merged(old_s, *patch));
    c.settings = std::move(merge->settings);
    c.changed = std::move(merge->changed);
    const Settings& new_s = c.settings;
    c.restart = restart_needed(old_s, new_s, c.changed);
    c.unheard = unheard_after_switch(old_s, new_s, c.changed, c.restart);
    c.look_changed = see_through(old_s) != see_through(new_s);
    c.load_ahead_now = !loads_ahead(old_s, setup_open) && loads_ahead(new_s, setup_open);
    c.live_pack = live_pack(old_s, new_s, c.changed);
    const bool profile_changed =
        std::find(c.changed.begin(), c.changed.end(), "profile") != c.changed.end();
    if (c.restart && profile_changed && effects_.engine_exists() && !effects_.preview()) {
      if (auto refused = effects_.room_to_switch(old_s, new_s)) {
        return std::unexpected(Error(*refused));
      }
    }
    if (!c.changed.empty()) {
      if (!store_.file) return std::unexpected(Error("the settings file is not open"));
      auto marker = store_.unreadable->lock();
      std::expected<void, Error> saved;
      if (marker && (*marker)->has_value())
        saved = store_.file->save_over_unreadable(**marker, new_s);
      else
        saved = store_.file->save(new_s);
      if (!saved) return std::unexpected(saved.error());
      notice = store_.file->take_notice();
      **held = new_s;
      stored = true;
    }
  }
  if (!stored) {
    // Nothing changed: only a cleared one-on-one still exchanges the main window.
    if (c.one_on_one_cleared) effects_.switch_mode();
    return std::move(c.settings);
  }
  if (notice) effects_.key_store_notice(*notice);
  // The record is read on the window thread when the pages are told: an event queued
  // from another thread and run after a newer change was told there would otherwise show
  // the pages the older record last. Every telling runs there in turn, so the lock need
  // not be held while the pages are told.
  c.tell_pages = [current = store_.current, &effects = effects_] {
    effects.on_main([current, &effects] {
      Json record;
      {
        auto held = current->lock();
        if (!held) return;
        record = (**held).to_json(Form::Pages);
      }
      effects.emit_settings(record);
    });
  };
  propagate(effects_, c);
  return std::move(c.settings);
}

}  // namespace lumra::settings
