#pragma once

// The ten global shortcuts: their defaults, the user's replacements (only those that
// differ, in the settings' "shortcuts"), the checks that refuse a combination, and the
// reconciliation that registers exactly the shortcuts the settings need now. While the
// settings page records a combination every shortcut is released, for at most 20 s.
// The web view's shortcut calls may wait for the main loop, so no lock of this table is
// held across them and nobody waits for another thread's reconciliation.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/platform/webview/app.hpp"
#include "lumra/platform/webview/hotkey.hpp"
#include "os/error.hpp"
#include "settings/record.hpp"

namespace lumra::os::shortcuts {

using platform::webview::HotKey;

// Declared in this order; the list order (`kListOrder`) puts "pause" third.
enum class Action : std::uint8_t {
  ShowHide,
  Listen,
  History,
  ModeMenu,
  Ask,
  MarkMoment,
  BandUnlock,
  Selection,
  SpeakToType,
  Pause,
};

inline constexpr Action kListOrder[] = {Action::ShowHide,   Action::Listen,     Action::Pause,
                                        Action::History,    Action::ModeMenu,   Action::Ask,
                                        Action::MarkMoment, Action::BandUnlock, Action::Selection,
                                        Action::SpeakToType};
inline constexpr Action kDeclared[] = {
    Action::ShowHide,   Action::Listen,     Action::History,   Action::ModeMenu,    Action::Ask,
    Action::MarkMoment, Action::BandUnlock, Action::Selection, Action::SpeakToType, Action::Pause};

std::string_view id_of(Action a);
std::string_view default_keys(Action a);
std::optional<Action> from_id(std::string_view id);

enum class RefusalKind : std::uint8_t { Invalid, Modifier, Reserved, Taken, Busy };
struct Refusal {
  RefusalKind kind = RefusalKind::Invalid;
  Action other = Action::ShowHide;  // Taken only
  std::string code() const;
  bool operator==(const Refusal&) const = default;
};

std::string keys(const settings::Settings& s, Action a);
std::optional<HotKey> shortcut(const settings::Settings& s, Action a);
std::optional<Action> action_of(const settings::Settings& s, const HotKey& pressed);
std::map<std::string, std::string> with(const settings::Settings& s, Action a,
                                        const std::optional<std::string>& keys);
[[nodiscard]] std::expected<void, Refusal> check(const settings::Settings& s, Action a,
                                                 const HotKey& k);
// Whether the action is registered under the current settings.
bool wanted(const settings::Settings& s, Action a);

// What the shortcuts need of the application.
struct Context {
  platform::webview::App* app = nullptr;
  std::function<settings::Settings()> settings;
  // Applies a partial settings change (merged, saved, sent to the windows).
  std::function<std::expected<void, Error>(const base::Json& patch)> apply;
  const base::Clock* clock = &base::real_clock();
};

// The shared shortcut state and the commands of the settings page.
class Held {
 public:
  explicit Held(Context ctx) : ctx_(std::move(ctx)) {}
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Registers what the settings need now. While another thread reconciles, that one
  // takes this request too and the call returns at once.
  void sync();
  base::Json status();
  [[nodiscard]] std::expected<void, Error> save(const std::map<std::string, std::string>& map);
  [[nodiscard]] std::expected<base::Json, std::string> shortcut_set(std::string_view action,
                                                                    std::string_view keys);
  [[nodiscard]] std::expected<base::Json, std::string> shortcut_reset(
      const std::optional<std::string>& action);
  void shortcuts_pause(bool paused);

  // The action a pressed registered combination stands for.
  std::optional<Action> pressed(const std::string& keys_text) const;
  std::map<Action, std::string> registered() const;
  std::vector<Action> busy() const;
  bool paused() const { return paused_.load(); }

 private:
  struct Registered {
    HotKey key;
    std::string text;
  };
  void end_pause_and_sync();
  // One round: the changes decided under the lock, then made without it.
  void reconcile();

  Context ctx_;
  // Guards registered_, busy_, asked_ and reconciling_; never held across a call into
  // the web view, whose shortcut calls wait for the main loop.
  mutable std::mutex mu_;
  std::map<Action, Registered> registered_;
  std::vector<Action> busy_;
  std::uint64_t asked_ = 0;  // reconciliations asked for
  bool reconciling_ = false;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> paused_{false};
  // False once the table is gone: a pause's end still queued on the main loop does nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex timer_mu_;  // guards timer_ (swapped out under it, joined outside)
  std::jthread timer_;
};

}  // namespace lumra::os::shortcuts
