#include "commands/layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/crews.hpp"
#include "app/shell_app.hpp"
#include "app/windows.hpp"
#include "commands/groups.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/folders.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"

namespace lumra::commands {
namespace {

namespace webview = platform::webview;

// The one answer of a call: a body that returns answers it; a task dropped before it ran
// (the program is quitting) answers that instead.
class Reply {
 public:
  explicit Reply(std::shared_ptr<webview::Responder> r) : responder_(std::move(r)) {}
  ~Reply() {
    if (!answered_.exchange(true)) responder_->reject("the command was dropped: Lumra is quitting");
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // Moved on: a saved meeting's answer is as large as its file.
  void give(Answer a) {
    if (answered_.exchange(true)) return;
    if (a) {
      responder_->resolve(std::move(*a));
    } else {
      responder_->reject(std::move(a.error()));
    }
  }

 private:
  std::shared_ptr<webview::Responder> responder_;
  std::atomic<bool> answered_{false};
};

Answer run_body(Layer& layer, const Command& c, const webview::Call& call) {
  try {
    Request r{layer, layer.handle(), call.name, call.args, call.window, Args(call.name, call.args)};
    return c.body(r);
  } catch (...) {
    return fail(base::internal_error_text(c.name, std::current_exception()));
  }
}

std::vector<Command> build_table() {
  std::vector<Command> all;
  for (auto group : {own_commands(), session_commands(), settings_commands(), notes_commands(),
                     context_commands(), os_commands(), phone_commands(), nearby_commands(),
                     voice_commands(), typing_commands(), setup_commands(), privacy_commands(),
                     viewing_commands(), shell_commands()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  std::sort(all.begin(), all.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  return all;
}

}  // namespace

std::span<const Command> table() {
  static const std::vector<Command> all = build_table();
  return all;
}

const Command* find(std::string_view name) {
  if (name.size() < 3 || name.size() > 27) return nullptr;
  auto all = table();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == all.end() || it->name != name) return nullptr;
  return &*it;
}

// --- the layer ---------------------------------------------------------------------------

Layer::Layer(Handle h) : Layer(h, Options{}) {}

Layer::Layer(Handle h, Options options)
    : h_(h),
      parts_(std::make_shared<const Subsystems>(Subsystems::of(h))),
      effects_(*this),
      setup_app_(*this),
      installs_(setup_app_, options.installs),
      devices_(setup_app_, installs_, options.devices),
      sharer_(*h.clock),
      runtime_(options.runtime) {
  // The application's own settings changes (the engine host's measured speed) take the
  // same writer.
  h_.states->manage(std::shared_ptr<settings::Effects>(std::shared_ptr<void>(), &effects_),
                    "settings effects");
}

Layer::~Layer() = default;

void Layer::stop_sharing() {
  state().features.phones->stop_and_announce();
  nearby()->stop_sharing();
}

os::shortcuts::Held& Layer::shortcuts() {
  if (app::ShellApp* a = app::shell_app(h_)) return a->held();
  std::call_once(own_shortcuts_once_, [this] {
    own_shortcuts_ = std::make_unique<os::shortcuts::Held>(
        os::shortcuts::Context{h_.ui, [this] { return state().settings(); },
                               [this](const Json& patch) -> Done<> {
                                 LUMRA_TRY(done, apply_needed(patch));
                                 return {};
                               },
                               h_.clock});
  });
  return *own_shortcuts_;
}

settings::Writer Layer::writer() {
  app::AppState& s = state();
  return settings::Writer(
      settings::Store{&s.current_settings, &s.unreadable_settings, s.settings_store.get()},
      effects_);
}

Done<Settings> Layer::apply_needed(const Json& patch) { return writer().apply_needed(patch); }

Path Layer::models_dir(const std::optional<std::string>& dir) {
  return setup::models_dir(platform::data_dir(), state().settings(), dir);
}

bool Layer::granted(const std::string& window) const {
  const auto& windows = h_.config->security.grant.windows;
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

bool Layer::dispatch(webview::Call call) {
  const Command* c = find(call.name);
  if (!c) return false;
  if (!granted(call.window)) {
    call.responder->reject(fmt::format("Command {} not allowed by ACL", call.name));
    return true;
  }
  run(*c, std::move(call));
  return true;
}

void Layer::run(const Command& c, webview::Call call) {
  auto reply = std::make_shared<Reply>(call.responder);
  if (c.kind == Kind::Sync) {
    reply->give(run_body(*this, c, call));
    return;
  }
  auto task = [this, &c, call = std::move(call), reply] { reply->give(run_body(*this, c, call)); };
  bool queued = c.kind == Kind::Async ? runtime_.spawn(std::move(task))
                                      : runtime_.spawn_blocking(std::move(task));
  if (!queued) reply->give(fail("the command was dropped: Lumra is quitting"));
}

Layer& layer_of(Handle h) {
  if (Layer* l = h.states->find<Layer>()) return *l;
  auto made = std::make_shared<Layer>(h);
  h.states->manage(made, "commands");
  return h.state<Layer>();
}

webview::CommandHandler handler(Handle h) {
  Layer& layer = layer_of(h);
  return [&layer](webview::Call call) { return layer.dispatch(std::move(call)); };
}

// --- shared by the bodies ------------------------------------------------------------------

bool preview_on() { return setup::preview::enabled(); }

void answer_later(Request& r, Json answer) {
  Handle h = r.h;
  // The answer outlives the call; the ordered exit joins its thread.
  auto later = app::crews(h).answers.start(
      "lumra-preview", "the preview answer", [h, answer](std::stop_token stop) {
        if (h.clock->sleep_for(std::chrono::milliseconds(1500), stop)) h.ui->emit("engine", answer);
      });
  if (!later) h.ui->emit("engine", answer);
}

bool meeting_after_start(Request& r) {
  const auto s = r.layer.session();
  const auto began = r.h.clock->now();
  while (s->is_starting() && r.h.clock->now() - began < std::chrono::seconds(30)) {
    r.h.clock->sleep_for(std::chrono::milliseconds(20));
  }
  return s->in_meeting();
}

// --- the setup back end's application ------------------------------------------------------

settings::Settings SetupApp::settings() const { return layer_.state().settings(); }

std::expected<void, setup::Error> SetupApp::apply_settings(const Json& patch) {
  LUMRA_TRY(done, layer_.apply_needed(patch));
  return {};
}

void SetupApp::emit(std::string_view event, const Json& payload) {
  layer_.handle().ui->emit(std::string(event), payload);
}

std::optional<Path> SetupApp::data_dir() const { return platform::data_dir(); }

bool SetupApp::window_exists(std::string_view label) const {
  return layer_.handle().ui->get_window(std::string(label)) != nullptr;
}

std::expected<void, setup::Error> SetupApp::open_window(std::string_view label) {
  LUMRA_TRY(w, app::open(layer_.handle(), std::string(label)));
  return {};
}

std::expected<void, setup::Error> SetupApp::open_main() { return layer_.shell()->open_main(); }

void SetupApp::close_window(std::string_view label) {
  if (auto w = layer_.handle().ui->get_window(std::string(label))) w->close();
}
void SetupApp::fetch_phone_recognizer(const Settings& settings) {
  layer_.state().features.phones->recognizer_fetch(settings, false);
}

}  // namespace lumra::commands
