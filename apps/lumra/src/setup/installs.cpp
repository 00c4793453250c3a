#include "setup/installs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "privacy/policy.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"
#include "setup/store_manifest.hpp"
#include "setup/words.hpp"

namespace fs = std::filesystem;

namespace lumra::setup {

namespace {

// The settings key an installed component of this role is written to.
const char* settings_key(const Component& c) {
  switch (c.role) {
    case Role::Recognizer:
      return c.id == "whisper-large-v3-turbo" ? "viewing_asr_model" : "asr_model";
    case Role::RecognizerFallback:
      return "asr_fallback";
    case Role::Translator:
      return "translation_model";
    case Role::Speaker:
      return "speaker_model";
    case Role::Server:
      return "llama_server";
    default:
      return nullptr;
  }
}

Json failed(const fetch::Error& e) {
  return Json{{"state", "failed"}, {"error", e.message()}, {"kind", error_kind(e)}};
}

Json failed_text(const std::string& text) { return Json{{"state", "failed"}, {"error", text}}; }

Json failed_other(const std::string& text) {
  return Json{{"state", "failed"}, {"error", text}, {"kind", "other"}};
}

// "a, b, c and 2 more"
std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
  return out;
}

Json cancelled() { return Json{{"state", "cancelled"}}; }

}  // namespace

Json progress_json(const fetch::Progress& p) {
  return Json{{"state", "progress"},
              {"step", std::string(fetch::phase_text(p.phase))},
              {"file", p.file},
              {"done", p.done},
              {"total", p.total}};
}

std::string error_kind(const fetch::Error& e) {
  switch (e.kind()) {
    case fetch::Error::Kind::Io: {
      const std::error_code c = e.code();
      if (c == std::errc::no_space_on_device) return "disk";
      if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
          c == std::errc::read_only_file_system)
        return "folder";
      return "other";
    }
    case fetch::Error::Kind::DownloadFailed:
      return "network";
    case fetch::Error::Kind::ChecksumMismatch:
      return "checksum";
    default:
      return "other";
  }
}

Json preview_done() {
  return Json{
      {"state", "done"}, {"preview", true}, {"reused", 0}, {"downloaded", 0}, {"verified", 0}};
}

Installs::Installs(App& app) : Installs(app, Options{}) {}

Installs::Installs(App& app, Options options)
    : app_(app),
      catalogue_(options.catalogue ? options.catalogue : &Manifest::embedded()),
      clock_(options.clock ? *options.clock : base::real_clock()),
      fetch_(std::move(options.fetch)),
      free_space_(options.free_space ? std::move(options.free_space) : fetch::available_space) {
  if (!fetch_.clock) fetch_.clock = &clock_;
}

Installs::~Installs() {
  {
    auto g = slot_.lock_anyway();
    if (*g) (*g)->store(true);
  }
  wait();
}

const ServerChoice& Installs::server_choice() {
  std::call_once(server_once_, [this] { server_ = choose_server(); });
  return server_;
}

Path Installs::models_dir(const std::optional<std::string>& dir) const {
  return setup::models_dir(app_.data_dir(), app_.settings(), dir);
}

Json Installs::models(const std::optional<std::string>& dir) {
  const settings::Settings s = app_.settings();
  std::shared_ptr<const Manifest> m = own_catalogue();
  // A store without a usable manifest shows the catalogue's own values; installing
  // from it says why.
  bool from_store = false;
  if (auto store = model_store(); store && store->named) {
    auto files = read_store_manifest(*store, fetch_.ca_pem);
    from_store = files && *files;
    if (from_store) m = std::make_shared<const Manifest>(stocked(*catalogue_, **files));
  }
  remember(m, from_store);
  return models_answer(*m, s, setup::models_dir(app_.data_dir(), s, dir), server_choice());
}

// --- the catalogue with the store's values -------------------------------------------------

std::shared_ptr<const Manifest> Installs::own_catalogue() const {
  return std::shared_ptr<const Manifest>(std::shared_ptr<const Manifest>(), catalogue_);
}

void Installs::remember(std::shared_ptr<const Manifest> m, bool from_store) {
  std::lock_guard lk(latest_mu_);
  latest_ = std::move(m);
  latest_from_store_ = from_store;
}

std::shared_ptr<const Manifest> Installs::catalogue() {
  std::lock_guard lk(latest_mu_);
  return latest_ ? latest_ : own_catalogue();
}

std::expected<Installs::Stock, Json> Installs::stock(const std::vector<const Component*>& wanted,
                                                     const Path& folder, std::vector<Path> reuse) {
  std::vector<const Component*> own;
  for (const Component* c : wanted) {
    const Component* o = catalogue_->get(c->id);
    own.push_back(o ? o : c);
  }
  Stock out{own_catalogue(), own, std::move(reuse)};
  const auto store = model_store();
  if (!store || !store->named) return out;
  auto files = read_store_manifest(*store, fetch_.ca_pem);
  if (!files)
    return std::unexpected(Json{{"state", "failed"},
                                {"error", files.error().error.message()},
                                {"kind", files.error().network ? "network" : "other"}});
  if (!*files)
    return std::unexpected(
        failed_other(fmt::format("the model store {} has no {}, so its files cannot be checked; "
                                 "scripts/model-store writes one for a folder of model files",
                                 store->base, kStoreManifest)));
  auto m = std::make_shared<const Manifest>(stocked(*catalogue_, **files));
  remember(m, true);
  if (auto missing = lacking(own, folder, *store, **files); !missing.empty())
    return std::unexpected(failed_other(
        fmt::format("the model store {} does not have {}", store->base, listed(missing))));
  for (const Component*& c : out.components)
    if (const Component* s = m->get(c->id)) c = s;
  out.catalogue = std::move(m);
  if (store->folder) out.reuse.emplace_back(store->base);
  return out;
}

std::expected<Installs::Ran, Json> Installs::run(const std::vector<const Component*>& wanted,
                                                 const Path& folder, std::vector<Path> reuse,
                                                 const std::atomic<bool>& cancel,
                                                 const std::string& event) {
  LUMRA_TRY(s, stock(wanted, folder, std::move(reuse)));
  auto result = fetch::install(folder, s->components, s->reuse, cancel, progress_on(event), fetch_);
  return Ran{std::move(*s), std::move(result)};
}

// --- the slot and the job threads --------------------------------------------------------

std::expected<Installs::Flag, Error> Installs::take_slot() {
  auto g = slot_.lock();
  if (!g) return std::unexpected(Error(std::string(kPoisoned)));
  if (**g) return std::unexpected(Error("already installing"));
  **g = std::make_shared<std::atomic<bool>>(false);
  return **g;
}

void Installs::release_slot() {
  auto g = slot_.lock();
  if (g) (*g)->reset();
}

bool Installs::busy() {
  auto g = slot_.lock_anyway();
  return static_cast<bool>(*g);
}

void Installs::break_slot() {
  try {
    auto g = slot_.lock_anyway();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

std::expected<void, Error> Installs::start(std::string name, std::function<void()> body) {
  return jobs_.start(std::move(name), "installation",
                     [body = std::move(body)](std::stop_token) { body(); });
}

void Installs::wait() { jobs_.join_all(); }

fetch::ProgressFn Installs::progress_on(std::string event) {
  return [this, event = std::move(event)](const fetch::Progress& p) {
    app_.emit(event, progress_json(p));
  };
}

[[nodiscard]] std::optional<Error> space_refusal(std::uint64_t needed,
                                                 std::optional<std::uint64_t> available) {
  if (needed == 0 || !available) return std::nullopt;
  if (*available >= needed && *available - needed >= kSpareBytes) return std::nullopt;
  return Error(fmt::format("not enough free space: {} MB needed", (needed + 999'999) / 1'000'000));
}

std::optional<Error> Installs::room_for(const std::vector<const Component*>& components,
                                        const Path& folder) const {
  if (auto store = model_store(); store && store->named) {
    // A folder store's files are taken as a reuse folder's are, where no check is made;
    // a store whose manifest was not read yet has sizes nobody knows, and its job says
    // what it lacks.
    if (store->folder) return std::nullopt;
    std::lock_guard lk(latest_mu_);
    if (!latest_from_store_) return std::nullopt;
  }
  const std::uint64_t needed = space_needed(components, folder);
  if (needed == 0) return std::nullopt;
  return space_refusal(needed, free_space_(folder));
}

// --- the setup install -------------------------------------------------------------------

std::expected<std::vector<const Component*>, Error> Installs::components_in(
    const Manifest& m, const InstallRequest& r) {
  std::vector<const Component*> voices;
  for (const std::string& language : r.voices) {
    const Component* v = m.voice(language);
    if (!v) return std::unexpected(Error("no bundled voice for " + language));
    if (std::find(voices.begin(), voices.end(), v) == voices.end()) voices.push_back(v);
  }
  if (std::any_of(voices.begin(), voices.end(), [](auto* v) { return v->id != "voice-ko"; })) {
    const Component* model = m.voice_model(app_.settings().voice_quality == "high");
    if (!model) return std::unexpected(Error("no voice model"));
    voices.insert(voices.begin(), model);
  }
  const Component* server = m.server(r.server);
  if (!server) return std::unexpected(Error("unknown server build " + r.server));

  std::vector<const Component*> out;
  const std::pair<Role, const char*> main[] = {{Role::Recognizer, "no recognizer"},
                                               {Role::Translator, "no translator"},
                                               {Role::Speaker, "no speaker model"},
                                               {Role::Endpoint, "no endpoint model"}};
  for (const auto& [role, missing] : main) {
    const Component* c = m.role(role);
    if (!c) return std::unexpected(Error(missing));
    out.push_back(c);
  }
  out.push_back(server);
  if (r.fallback) {
    const Component* fallback = m.role(Role::RecognizerFallback);
    if (!fallback) return std::unexpected(Error("no fallback"));
    out.push_back(fallback);
    const Component* cpu = m.fallback_cpu();
    if (!cpu) return std::unexpected(Error("no fallback CPU files"));
    out.push_back(cpu);
  }
  if (r.korean) {
    const Component* korean = m.korean_recognizer();
    if (!korean) return std::unexpected(Error("no Korean recognizer"));
    out.push_back(korean);
    if (korean_on_cpu(r.server, small_gpu(server_choice()))) {
      const Component* cpu = m.korean_recognizer_cpu();
      if (!cpu) return std::unexpected(Error("no Korean CPU recognizer"));
      out.push_back(cpu);
    }
    for (const Component* c : nemotron_components(m, r.server)) out.push_back(c);
  }
  out.insert(out.end(), voices.begin(), voices.end());
  return out;
}

std::expected<void, Error> Installs::install(const InstallRequest& r) {
  const auto m = catalogue();
  LUMRA_TRY(list, components_in(*m, r));
  LUMRA_TRY(flag, take_slot());
  if (preview::enabled()) {
    return play_preview(*list, std::move(*flag), "install", preview_done());
  }
  // A blank folder would install into the working directory: it means the usual one.
  const Path folder = models_dir(r.dir);
  std::vector<Path> reuse;
  for (const std::string& p : r.reuse)
    if (!blank(p)) reuse.emplace_back(p);
  if (reuse.empty()) {
    if (auto refusal = room_for(*list, folder)) {
      release_slot();
      return std::unexpected(std::move(*refusal));
    }
  }
  if (offline_and_missing(*list, folder, reuse)) {
    release_slot();
    return std::unexpected(Error(std::string(kOfflineText)));
  }
  auto started = start(
      "lumra-install", [this, m, list = *list, flag = *flag, folder, reuse, fallback = r.fallback] {
        auto ran = run(list, folder, reuse, *flag, "install");
        release_slot();
        app_.emit("install", ran ? installed(ran->result, folder, ran->stock.components, fallback)
                                 : ran.error());
      });
  if (!started) release_slot();
  return started;
}

Json Installs::installed(const std::expected<fetch::Counts, fetch::Error>& result,
                         const Path& folder, const std::vector<const Component*>& components,
                         bool fallback) {
  if (!result) {
    if (result.error().kind() == fetch::Error::Kind::Cancelled) return cancelled();
    return failed(result.error());
  }
  Json patch = {{"models_dir", folder.string()}};
  for (const Component* c : components) {
    const char* key = settings_key(*c);
    if (!key) continue;
    const auto located = c->locate(folder);
    // Writing "" here would wipe a working path and call the job a success.
    if (!located)
      return Json{{"state", "failed"},
                  {"error", fmt::format("{} was installed but cannot be found in {}", c->name,
                                        folder.string())},
                  {"kind", "other"}};
    patch[key] = located->string();
  }
  if (!fallback) patch["asr_fallback"] = "";
  if (auto applied = app_.apply_settings(patch); !applied)
    return failed_text(applied.error().message());
  return Json{{"state", "done"},
              {"reused", result->reused},
              {"downloaded", result->downloaded},
              {"verified", result->verified}};
}

void Installs::install_cancel() {
  auto g = slot_.lock();
  if (g && **g) (**g)->store(true);
}

std::expected<std::uint64_t, Error> Installs::install_discard(const std::string& dir) {
  {
    auto g = slot_.lock();
    if (!g) return std::unexpected(Error(std::string(kPoisoned)));
    if (**g) return std::unexpected(Error("still downloading"));
  }
  const Path folder = models_dir(dir);
  std::uint64_t deleted = 0;
  for (const Component& c : catalogue_->components()) {
    const Path where = c.unpack ? folder : folder / c.dir;
    for (const FileSpec& f : c.files) {
      const Path part = fetch::part_path(where / f.name);
      std::error_code ec;
      if (fs::is_regular_file(fs::symlink_status(part, ec)) && fs::remove(part, ec)) ++deleted;
    }
  }
  return deleted;
}

std::expected<void, Error> Installs::install_one(const Component& c, std::string event) {
  const Path folder = models_dir(std::nullopt);
  const auto m = catalogue();
  const Component* known = m->get(c.id);
  if (!known) known = &c;
  if (known->locate(folder)) {
    app_.emit(event, Json{{"state", "done"}});
    return {};
  }
  if (preview::enabled()) return std::unexpected(Error("preview"));
  if (privacy::Policy::current().offline) return std::unexpected(Error(std::string(kOfflineText)));
  if (auto refusal = room_for({known}, folder)) return std::unexpected(std::move(*refusal));
  LUMRA_TRY(flag, take_slot());
  auto started = start("lumra-install", [this, c = &c, flag = *flag, folder, event] {
    auto ran = run({c}, folder, {}, *flag, event);
    release_slot();
    if (!ran)
      app_.emit(event, ran.error());
    else if (ran->result)
      app_.emit(event, Json{{"state", "done"}});
    else if (ran->result.error().kind() == fetch::Error::Kind::Cancelled)
      app_.emit(event, cancelled());
    else
      app_.emit(event, failed(ran->result.error()));
  });
  if (!started) release_slot();
  return started;
}

// --- voices and the speaker model --------------------------------------------------------

std::expected<void, Error> Installs::voice_quality(const std::string& quality) {
  if (quality != "high" && quality != "fast")
    return std::unexpected(Error("unknown voice quality " + quality));
  const Path folder = models_dir(std::nullopt);
  const auto m = catalogue();
  const Component* model = m->voice_model(quality == "high");
  if (!model) return std::unexpected(Error("no voice model"));
  std::vector<const Component*> parts = {model};
  for (const Component& c : m->components())
    if (c.role == Role::Voice && c.id != "voice-ko") parts.push_back(&c);

  if (preview::enabled()) {
    LUMRA_TRY(flag, take_slot());
    return play_preview(parts, std::move(*flag), "voice-install",
                        Json{{"state", "done"}, {"quality", quality}, {"preview", true}});
  }
  if (std::all_of(parts.begin(), parts.end(), [&](auto* c) { return c->locate(folder); })) {
    LUMRA_TRY(applied, app_.apply_settings(Json{{"voice_quality", quality}}));
    app_.emit("voice-install", Json{{"state", "done"}, {"quality", quality}});
    return {};
  }
  if (privacy::Policy::current().offline) return std::unexpected(Error(std::string(kOfflineText)));
  if (auto refusal = room_for(parts, folder)) return std::unexpected(std::move(*refusal));
  LUMRA_TRY(flag, take_slot());
  auto started = start("lumra-install", [this, m, parts, flag = *flag, folder, quality] {
    auto ran = run(parts, folder, {}, *flag, "voice-install");
    release_slot();
    Json outcome;
    if (!ran) {
      outcome = ran.error();
    } else if (!ran->result) {
      outcome = ran->result.error().kind() == fetch::Error::Kind::Cancelled
                    ? cancelled()
                    : failed(ran->result.error());
    } else if (auto applied = app_.apply_settings(Json{{"voice_quality", quality}}); !applied) {
      outcome = failed_text(applied.error().message());
    } else {
      outcome = Json{{"state", "done"}, {"quality", quality}};
    }
    app_.emit("voice-install", outcome);
  });
  if (!started) release_slot();
  return started;
}

std::expected<void, Error> Installs::install_speaker_model() {
  const settings::Settings s = app_.settings();
  std::error_code ec;
  if (!s.speaker_model.empty() && fs::is_regular_file(s.speaker_model, ec)) {
    app_.emit("speaker-model",
              Json{{"state", "done"}, {"reused", 1}, {"downloaded", 0}, {"verified", 0}});
    return {};
  }
  const auto m = catalogue();
  const Component* speaker = m->role(Role::Speaker);
  if (!speaker) return std::unexpected(Error("no speaker model"));
  LUMRA_TRY(flag, take_slot());
  if (preview::enabled()) {
    return play_preview({speaker}, std::move(*flag), "speaker-model", preview_done());
  }
  const Path folder = models_dir(std::nullopt);
  if (privacy::Policy::current().offline && !speaker->locate(folder)) {
    release_slot();
    return std::unexpected(Error(std::string(kOfflineText)));
  }
  if (auto refusal = room_for({speaker}, folder)) {
    release_slot();
    return std::unexpected(std::move(*refusal));
  }
  auto started = start("lumra-install", [this, m, speaker, flag = *flag, folder] {
    auto ran = run({speaker}, folder, {}, *flag, "speaker-model");
    release_slot();
    app_.emit("speaker-model",
              ran ? installed(ran->result, folder, ran->stock.components, true) : ran.error());
  });
  if (!started) release_slot();
  return started;
}

void Installs::fetch_speaker_model() { (void)app_.settings(); }

// --- the played download -----------------------------------------------------------------

std::expected<void, Error> Installs::play_preview(const std::vector<const Component*>& components,
                                                  Flag flag, std::string event,
                                                  Json final_payload) {
  // Worked out here: the components belong to a catalogue the thread does not keep.
  std::vector<Json> steps;
  for (const Component* c : components)
    for (const FileSpec& f : c->files)
      for (std::uint64_t k = 1; k <= 8; ++k)
        steps.push_back(progress_json({f.name, k * f.size / 8, f.size, fetch::Phase::Download}));
  auto body = [this, steps = std::move(steps), flag, event,
               final_payload = std::move(final_payload)]() mutable {
    const std::chrono::milliseconds whole(1000ull * preview::download_secs().value_or(4));
    const auto share = std::chrono::duration_cast<base::Duration>(whole) /
                       static_cast<std::int64_t>(std::max<std::size_t>(steps.size(), 1));
    auto wait_share = [&] {
      for (base::Duration left = share; left > base::Duration::zero();) {
        const base::Duration slice = std::min<base::Duration>(left, std::chrono::milliseconds(100));
        clock_.sleep_for(slice);
        left -= slice;
        if (flag->load()) return false;
      }
      return true;
    };
    for (const Json& step : steps) {
      if (flag->load()) {
        final_payload = cancelled();
        break;
      }
      app_.emit(event, step);
      if (!wait_share()) {
        final_payload = cancelled();
        break;
      }
    }
    release_slot();
    app_.emit(event, final_payload);
  };
  auto started = start("lumra-preview", std::move(body));
  if (!started) release_slot();
  return started;
}

}  // namespace lumra::setup
