#include "os/shortcuts.hpp"

#include <algorithm>

#include "lumra/base/thread.hpp"
#include "os/error.hpp"

namespace lumra::os::shortcuts {
namespace {

using base::Json;
using platform::webview::parse_hotkey;
using namespace std::chrono_literals;

struct Info {
  Action action;
  std::string_view id;
  std::string_view keys;
};

constexpr Info kInfo[] = {
    {Action::ShowHide, "show_hide", "CommandOrControl+Shift+Space"},
    {Action::Listen, "listen", "CommandOrControl+Shift+9"},
    {Action::History, "history", "CommandOrControl+Shift+H"},
    {Action::ModeMenu, "mode_menu", "CommandOrControl+Shift+Period"},
    {Action::Ask, "ask", "CommandOrControl+Shift+Slash"},
    {Action::MarkMoment, "mark_moment", "CommandOrControl+Shift+8"},
    {Action::BandUnlock, "band_unlock", "CommandOrControl+Shift+L"},
    {Action::Selection, "selection", "CommandOrControl+Alt+T"},
    {Action::SpeakToType, "speak_to_type", "CommandOrControl+Alt+KeyK"},
    {Action::Pause, "pause", "CommandOrControl+Shift+0"},
};

constexpr std::string_view kReservedCommon[] = {
    "CommandOrControl+A",       "CommandOrControl+C",   "CommandOrControl+F",
    "CommandOrControl+N",       "CommandOrControl+O",   "CommandOrControl+P",
    "CommandOrControl+Q",       "CommandOrControl+R",   "CommandOrControl+S",
    "CommandOrControl+T",       "CommandOrControl+V",   "CommandOrControl+W",
    "CommandOrControl+X",       "CommandOrControl+Y",   "CommandOrControl+Z",
    "CommandOrControl+Shift+Z", "CommandOrControl+Tab", "CommandOrControl+Shift+Tab"};
constexpr std::string_view kReservedDesktop[] = {
    "Super+Tab",     "Super+Shift+Tab", "Super+Space",      "Control+Space",
    "Super+H",       "Super+M",         "Super+Alt+Escape", "Control+Super+Q",
    "Super+Shift+3", "Super+Shift+4",   "Super+Shift+5"};

const Info& info(Action a) { return kInfo[static_cast<int>(a)]; }

}  // namespace

std::string_view id_of(Action a) { return info(a).id; }
std::string_view default_keys(Action a) { return info(a).keys; }

std::optional<Action> from_id(std::string_view id) {
  for (const auto& i : kInfo)
    if (i.id == id) return i.action;
  return std::nullopt;
}

std::string Refusal::code() const {
  switch (kind) {
    case RefusalKind::Invalid:
      return "invalid";
    case RefusalKind::Modifier:
      return "modifier";
    case RefusalKind::Reserved:
      return "reserved";
    case RefusalKind::Taken:
      return "taken:" + std::string(id_of(other));
    case RefusalKind::Busy:
      return "busy";
  }
  return "invalid";
}

std::string keys(const settings::Settings& s, Action a) {
  auto it = s.shortcuts.find(std::string(id_of(a)));
  if (it != s.shortcuts.end() && parse_hotkey(it->second)) return it->second;
  return std::string(default_keys(a));
}

std::optional<HotKey> shortcut(const settings::Settings& s, Action a) {
  return parse_hotkey(keys(s, a));
}

std::optional<Action> action_of(const settings::Settings& s, const HotKey& pressed) {
  for (Action a : kListOrder)
    if (shortcut(s, a) == pressed) return a;
  return std::nullopt;
}

std::map<std::string, std::string> with(const settings::Settings& s, Action a,
                                        const std::optional<std::string>& k) {
  auto map = s.shortcuts;
  auto def = parse_hotkey(default_keys(a));
  const std::string id(id_of(a));
  if (!k || parse_hotkey(*k) == def) {
    map.erase(id);
  } else {
    map[id] = *k;
  }
  return map;
}

std::expected<void, Refusal> check(const settings::Settings& s, Action a, const HotKey& k) {
  if (!k.control && !k.super && !k.alt) return std::unexpected(Refusal{RefusalKind::Modifier});
  auto reserved = [&](auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view r) { return parse_hotkey(r) == k; });
  };
  if (reserved(kReservedCommon) || reserved(kReservedDesktop))
    return std::unexpected(Refusal{RefusalKind::Reserved});
  for (Action other : kListOrder) {
    if (other == a) continue;
    if (shortcut(s, other) == k) return std::unexpected(Refusal{RefusalKind::Taken, other});
  }
  return {};
}

bool wanted(const settings::Settings& s, Action a) {
  switch (a) {
    case Action::Ask:
    case Action::MarkMoment:
      return s.profile != "viewing";
    case Action::BandUnlock:
      return s.profile == "viewing";
    case Action::SpeakToType:
      return s.speak_to_type;
    default:
      return true;
  }
}

Held::~Held() {
  alive_->store(false);
  std::jthread timer;
  {
    std::lock_guard lk(timer_mu_);
    timer = std::move(timer_);
  }
}

void Held::sync() {
  {
    std::lock_guard lk(mu_);
    ++asked_;
    if (reconciling_) return;
    reconciling_ = true;
  }
  std::uint64_t done = 0;
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (done == asked_) {
        reconciling_ = false;
        return;
      }
      done = asked_;
    }
    try {
      reconcile();
    } catch (...) {
      std::lock_guard lk(mu_);
      reconciling_ = false;
      throw;
    }
  }
}

void Held::reconcile() {
  const settings::Settings s = ctx_.settings();
  const bool paused = paused_.load();
  std::vector<std::string> drop;
  std::vector<std::pair<Action, Registered>> add;
  {
    std::lock_guard lk(mu_);
    std::map<Action, Registered> want;
    if (!paused) {
      for (Action a : kListOrder) {
        if (!wanted(s, a)) continue;
        if (auto k = shortcut(s, a)) want.emplace(a, Registered{*k, keys(s, a)});
      }
    }
    for (auto it = registered_.begin(); it != registered_.end();) {
      auto w = want.find(it->first);
      if (w == want.end() || !(w->second.key == it->second.key)) {
        drop.push_back(it->second.text);
        it = registered_.erase(it);
      } else {
        ++it;
      }
    }
    for (Action a : kDeclared) {
      auto w = want.find(a);
      if (w != want.end() && !registered_.contains(a)) add.emplace_back(a, w->second);
    }
  }
  auto& app = *ctx_.app;
  for (const std::string& text : drop) app.unregister_shortcut(text);
  std::vector<std::pair<Action, Registered>> got;
  std::vector<Action> busy;
  for (auto& [a, r] : add) {
    if (app.register_shortcut(r.text)) {
      got.emplace_back(a, std::move(r));
    } else {
      busy.push_back(a);
    }
  }
  std::lock_guard lk(mu_);
  for (auto& [a, r] : got) registered_[a] = std::move(r);
  if (!paused) busy_ = std::move(busy);
}

Json Held::status() {
  settings::Settings s = ctx_.settings();
  std::vector<Action> busy_now = busy();
  Json list = Json::array();
  for (Action a : kListOrder) {
    list.push_back(
        Json{{"id", id_of(a)},
             {"keys", keys(s, a)},
             {"default", default_keys(a)},
             {"changed", s.shortcuts.contains(std::string(id_of(a)))},
             {"busy", std::find(busy_now.begin(), busy_now.end(), a) != busy_now.end()}});
  }
  return list;
}

std::expected<void, Error> Held::save(const std::map<std::string, std::string>& map) {
  Json patch = {{"shortcuts", Json(map)}};
  if (auto applied = ctx_.apply(patch); !applied) return applied;
  end_pause_and_sync();
  return {};
}

void Held::end_pause_and_sync() {
  paused_.store(false);
  ++generation_;
  sync();
}

std::expected<Json, std::string> Held::shortcut_set(std::string_view action,
                                                    std::string_view text) {
  auto outcome = [&]() -> std::expected<void, std::string> {
    auto a = from_id(action);
    if (!a) return std::unexpected(Refusal{}.code());
    settings::Settings s = ctx_.settings();
    auto k = parse_hotkey(text);
    if (!k) return std::unexpected(Refusal{}.code());
    LUMRA_TRY(checked, check(s, *a, *k), [](const Refusal& r) { return r.code(); });
    if (shortcut(s, *a) == *k) return {};
    bool ours;
    {
      std::lock_guard lk(mu_);
      ours = std::any_of(registered_.begin(), registered_.end(),
                         [&](const auto& r) { return r.second.key == *k; });
    }
    if (!ours) {
      // A trial: the system refuses a combination another program holds.
      const std::string t(text);
      if (!ctx_.app->register_shortcut(t))
        return std::unexpected(Refusal{RefusalKind::Busy}.code());
      ctx_.app->unregister_shortcut(t);
    }
    Json patch = {{"shortcuts", Json(with(s, *a, std::string(text)))}};
    LUMRA_TRY(applied, ctx_.apply(patch), text_of);
    return {};
  }();
  end_pause_and_sync();
  LUMRA_TRY(applied, std::move(outcome));
  return status();
}

std::expected<Json, std::string> Held::shortcut_reset(const std::optional<std::string>& action) {
  std::map<std::string, std::string> map;
  if (action) {
    auto a = from_id(*action);
    if (!a) return std::unexpected(Refusal{}.code());
    map = with(ctx_.settings(), *a, std::nullopt);
  }
  LUMRA_TRY(saved, save(map), text_of);
  return status();
}

void Held::shortcuts_pause(bool paused) {
  paused_.store(paused);
  const std::uint64_t mine = ++generation_;
  sync();
  if (!paused) return;
  std::jthread before;
  {
    std::lock_guard lk(timer_mu_);
    before = std::move(timer_);
    // Ends a pause the settings page forgot; any later request makes it do nothing. The
    // main loop ends it: the web view's calls wait for that loop, which may be the very
    // thread that stops this timer.
    timer_ = base::spawn("shortcut-pause", "shortcut pause",
                         [this, mine, alive = alive_](std::stop_token stop) {
                           if (!ctx_.clock->sleep_for(20s, stop)) return;
                           ctx_.app->run_on_main([this, mine, alive] {
                             if (!alive->load() || generation_.load() != mine) return;
                             bool was = true;
                             if (paused_.compare_exchange_strong(was, false)) sync();
                           });
                         });
  }
}

std::optional<Action> Held::pressed(const std::string& keys_text) const {
  auto k = parse_hotkey(keys_text);
  if (!k) return std::nullopt;
  return action_of(ctx_.settings(), *k);
}

std::map<Action, std::string> Held::registered() const {
  std::lock_guard lk(mu_);
  std::map<Action, std::string> out;
  for (const auto& [a, r] : registered_) out[a] = r.text;
  return out;
}

std::vector<Action> Held::busy() const {
  std::lock_guard lk(mu_);
  return busy_;
}

}  // namespace lumra::os::shortcuts
