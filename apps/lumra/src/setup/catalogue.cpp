#include "setup/catalogue.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "lumra/base/diag.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra_setup_embedded.hpp"

namespace fs = std::filesystem;

namespace lumra::setup {

using base::Error;
using base::Json;

namespace {

constexpr std::array<std::string_view, 12> kRoles = {
    "endpoint",
    "recognizer",
    "recognizer-fallback",
    "recognizer-cpu",
    "recognizer-nemotron",
    "recognizer-runtime",
    "translator",
    "speaker",
    "server",
    "voice-model",
    "voice",
    "own-voice",
};

constexpr std::string_view kBuiltinStore = "https://store.lumra.invalid/models";

// Reads one object's fields by type; the first problem is kept with where it was.
class Fields {
 public:
  Fields(const Json& object, std::string where) : j_(object), where_(std::move(where)) {}

  std::string text(const char* key) {
    const Json* v = need(key);
    if (!v) return {};
    if (!v->is_string()) return fail(key, "a string"), std::string();
    return v->get<std::string>();
  }
  std::optional<std::string> opt_text(const char* key) {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return fail(key, "a string"), std::nullopt;
    return it->get<std::string>();
  }
  bool flag(const char* key, std::optional<bool> fallback = std::nullopt) {
    auto it = j_.find(key);
    if (it == j_.end()) {
      if (fallback) return *fallback;
      missing(key);
      return false;
    }
    if (!it->is_boolean()) return fail(key, "a boolean"), false;
    return it->get<bool>();
  }
  std::uint64_t count(const char* key) {
    const Json* v = need(key);
    if (!v) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(key, "an unsigned integer");
    return 0;
  }
  const Json* array(const char* key) {
    const Json* v = need(key);
    if (v && !v->is_array()) return fail(key, "an array"), nullptr;
    return v;
  }
  void fail(const char* key, const char* wanted) {
    if (!error_) error_ = Error(where_ + ": \"" + key + "\" must be " + wanted);
  }
  std::optional<Error>& error() { return error_; }

 private:
  const Json* need(const char* key) {
    auto it = j_.find(key);
    if (it == j_.end()) return missing(key), nullptr;
    return &*it;
  }
  void missing(const char* key) {
    if (!error_) error_ = Error(where_ + ": \"" + key + "\" is missing");
  }

  const Json& j_;
  std::string where_;
  std::optional<Error> error_;
};

[[nodiscard]] std::expected<FileSpec, Error> read_file_spec(const Json& j,
                                                            const std::string& where) {
  if (!j.is_object()) return std::unexpected(Error(where + " must be an object"));
  Fields f(j, where);
  FileSpec s;
  s.name = f.text("name");
  s.size = f.count("size");
  s.sha256 = f.text("sha256");
  s.url = f.text("url");
  s.store = f.opt_text("store");
  s.unpacks_to = f.opt_text("unpacks_to");
  if (f.error()) return std::unexpected(*f.error());
  return s;
}

[[nodiscard]] std::expected<Component, Error> read_component(const Json& j, std::size_t index) {
  std::string where = "component " + std::to_string(index + 1);
  if (!j.is_object()) return std::unexpected(Error(where + " must be an object"));
  Fields f(j, where);
  Component c;
  c.id = f.text("id");
  const std::string role = f.text("role");
  c.optional = f.flag("optional");
  c.phone = f.flag("phone", false);
  c.dir = f.text("dir");
  c.build = f.opt_text("build");
  c.platform = f.opt_text("platform");
  c.language = f.opt_text("language");
  c.executable = f.opt_text("executable");
  c.unpack = f.flag("unpack", false);
  c.name = f.text("name");
  c.license = f.text("license");
  c.license_url = f.text("license_url");
  c.credit = f.text("credit");
  const Json* files = f.array("files");
  if (f.error()) return std::unexpected(*f.error());
  auto r = role_from_text(role);
  if (!r) return std::unexpected(Error(where + ": unknown role \"" + role + "\""));
  c.role = *r;
  for (std::size_t i = 0; i < files->size(); ++i) {
    LUMRA_TRY(spec, read_file_spec((*files)[i], where + " file " + std::to_string(i + 1)));
    c.files.push_back(std::move(*spec));
  }
  return c;
}

bool regular_file_following(const Path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool on_this_platform(const Component& c) {
  return c.platform && *c.platform == platform::facts().platform_arch;
}

}  // namespace

std::string_view role_text(Role role) { return kRoles[static_cast<std::size_t>(role)]; }

std::optional<Role> role_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kRoles.size(); ++i)
    if (kRoles[i] == text) return static_cast<Role>(i);
  return std::nullopt;
}

// --- files and components --------------------------------------------------------------

bool FileSpec::present(const Path& folder) const {
  std::error_code ec;
  if (unpacks_to) return fs::is_regular_file(folder / *unpacks_to, ec);
  const Path p = folder / name;
  if (!fs::is_regular_file(p, ec)) return false;
  const auto length = fs::file_size(p, ec);
  return !ec && length == size;
}

std::string FileSpec::source() const {
  auto base = model_store();
  if (!base || !store) return url;
  std::string_view rest = *store;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return base->base + "/" + std::string(rest);
}

Path Component::path(const Path& models) const {
  const Path folder = models / dir;
  switch (role) {
    case Role::Endpoint:
    case Role::Translator:
    case Role::Speaker:
      return files.empty() ? folder : folder / files.front().name;
    case Role::RecognizerRuntime:
      return folder / executable.value_or("nemo-speech");
    case Role::Server:
      return folder / executable.value_or("llama-server");
    default:
      return folder;
  }
}

std::optional<Path> Component::locate(const Path& models) const {
  const Path folder = models / dir;
  if (unpack) {
    if (!executable) return std::nullopt;
    return find_named(folder, *executable, 4);
  }
  for (const FileSpec& f : files)
    if (!f.present(folder)) return std::nullopt;
  return path(models);
}

std::uint64_t Component::size() const {
  std::uint64_t sum = 0;
  for (const FileSpec& f : files) sum += f.size;
  return sum;
}

std::uint64_t Component::disk_size() const {
  if (unpack) return 3 * size();
  std::uint64_t sum = 0;
  for (const FileSpec& f : files) sum += f.unpacks_to ? 3 * f.size : f.size;
  return sum;
}

std::string Component::role_name() const {
  switch (role) {
    case Role::Recognizer:
      return id == "whisper-large-v3-turbo" ? "recognizer-korean" : "recognizer";
    case Role::RecognizerCpu:
      return id == "parakeet-v2-cpu" ? "recognizer-fallback-cpu" : "recognizer-korean-cpu";
    case Role::RecognizerNemotron:
      return "recognizer-korean-nemotron";
    case Role::RecognizerRuntime:
      return build && *build == "cuda" ? "recognizer-korean-runtime-cuda"
                                       : "recognizer-korean-runtime-cpu";
    default:
      return std::string(role_text(role));
  }
}

// --- the catalogue -----------------------------------------------------------------------

std::expected<Manifest, Error> Manifest::parse(std::string_view text) {
  LUMRA_TRY(doc, base::parse_json_strict(text));
  if (!doc->is_object()) return std::unexpected(Error("the catalogue must be an object"));
  auto it = doc->find("components");
  if (it == doc->end()) return std::unexpected(Error("\"components\" is missing"));
  if (!it->is_array()) return std::unexpected(Error("\"components\" must be an array"));
  Manifest m;
  m.components_.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    LUMRA_TRY(c, read_component((*it)[i], i));
    m.components_.push_back(std::move(*c));
  }
  return m;
}

std::string_view Manifest::embedded_text() { return embedded_file("catalogue.json"); }

const Manifest& Manifest::embedded() {
  static const Manifest m = [] {
    auto parsed = parse(embedded_text());
    // The tests read the same document, so this only guards a broken build.
    if (!parsed) {
      base::diag("lumra-setup",
                 "the built-in model catalogue is unreadable: " + parsed.error().message());
      return Manifest{};
    }
    return std::move(*parsed);
  }();
  return m;
}

const Component* Manifest::get(std::string_view id) const {
  for (const Component& c : components_)
    if (c.id == id) return &c;
  return nullptr;
}

const Component* Manifest::role(Role r) const {
  for (const Component& c : components_)
    if (c.role == r && !c.phone) return &c;
  return nullptr;
}

const Component* Manifest::voice(std::string_view language) const {
  for (const Component& c : components_)
    if (c.role == Role::Voice && c.language && *c.language == language) return &c;
  return nullptr;
}

const Component* Manifest::server(std::string_view build) const {
  for (const Component& c : components_)
    if (c.role == Role::Server && on_this_platform(c) && c.build && *c.build == build) return &c;
  return nullptr;
}

std::vector<const Component*> Manifest::servers() const {
  std::vector<const Component*> out;
  for (const Component& c : components_)
    if (c.role == Role::Server && on_this_platform(c)) out.push_back(&c);
  return out;
}

const Component* Manifest::voice_model(bool full) const {
  return get(full ? "kokoro-82m" : "kokoro-82m-int8");
}
const Component* Manifest::fallback_cpu() const { return get("parakeet-v2-cpu"); }
const Component* Manifest::korean_recognizer() const { return get("whisper-large-v3-turbo"); }
const Component* Manifest::korean_recognizer_cpu() const {
  return get("whisper-large-v3-turbo-cpu");
}

const Component* Manifest::nemotron() const {
  return nemotron_runtime("cpu") ? get("nemotron-korean") : nullptr;
}

const Component* Manifest::nemotron_runtime(std::string_view build) const {
  for (const Component& c : components_)
    if (c.role == Role::RecognizerRuntime && on_this_platform(c) && c.build && *c.build == build)
      return &c;
  return nullptr;
}

// --- store, space, search ----------------------------------------------------------------

std::string_view builtin_store() { return kBuiltinStore; }

namespace {

// The path of a "file://" address on this machine, percent escapes decoded.
std::optional<std::string> file_url_path(std::string_view url) {
  url.remove_prefix(7);
  if (url.starts_with("localhost/")) url.remove_prefix(9);
  if (!url.starts_with('/')) return std::nullopt;  // another machine's file
  auto path = base::text::percent_decoded(url);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::optional<Store> model_store() {
  std::string value;
  const char* v = std::getenv("LUMRA_MODEL_STORE");
  const bool named = v && base::text::is_valid_utf8(v);
  value = named ? std::string(v) : std::string(kBuiltinStore);
  std::string_view t = base::text::trim(value);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  if (t.starts_with("https://")) return Store{std::string(t), false, named};
  std::string folder;
  if (t.starts_with("file://")) {
    auto path = file_url_path(t);
    if (!path) return std::nullopt;
    folder = std::move(*path);
  } else if (t.find("://") == std::string_view::npos) {
    folder = std::string(t);
  } else {
    return std::nullopt;  // http and every other scheme
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return Store{std::move(text), true, named};
}

std::uint64_t space_needed(const std::vector<const Component*>& components, const Path& models) {
  std::uint64_t sum = 0;
  for (const Component* c : components)
    if (!c->locate(models)) sum += c->disk_size();
  return sum;
}

std::optional<Path> find_named(const Path& folder, std::string_view name, unsigned depth) {
  const Path here = folder / name;
  if (regular_file_following(here)) return here;
  if (depth == 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<Path> dirs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (it->symlink_status(tec).type() == fs::file_type::directory) dirs.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  for (const Path& d : dirs)
    if (auto hit = find_named(d, name, depth - 1)) return hit;
  return std::nullopt;
}

ServerChoice choose_server() { return ServerChoice{std::nullopt, platform::facts().llama_build}; }

}  // namespace lumra::setup
