#include "setup/store_manifest.hpp"

#include <array>
#include <system_error>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/version.hpp"
#include "lumra/platform/net/http.hpp"

namespace fs = std::filesystem;

namespace lumra::setup {

using base::Error;
using base::Json;

namespace {

bool lower_hex_digest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A relative path that stays inside the store however it is joined.
bool inside_path(std::string_view p) {
  if (p.empty() || p.starts_with('/')) return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = p.find('/', at);
    const std::string_view part = p.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::string_view key_of(std::string_view store_path) {
  while (store_path.starts_with('/')) store_path.remove_prefix(1);
  return store_path;
}

[[nodiscard]] std::expected<StoreFile, Error> read_entry(const std::string& key, const Json& j) {
  const std::string where = "\"" + key + "\"";
  if (!j.is_object()) return std::unexpected(Error(where + " must be an object"));
  StoreFile f;
  auto size = j.find("size");
  if (size == j.end()) return std::unexpected(Error(where + ": \"size\" is missing"));
  if (size->is_number_unsigned())
    f.size = size->get<std::uint64_t>();
  else if (size->is_number_integer() && size->get<std::int64_t>() >= 0)
    f.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
  else
    return std::unexpected(Error(where + ": \"size\" must be an unsigned integer"));
  auto digest = j.find("sha256");
  if (digest == j.end()) return std::unexpected(Error(where + ": \"sha256\" is missing"));
  if (!digest->is_string() || !lower_hex_digest(digest->get_ref<const std::string&>()))
    return std::unexpected(
        Error(where + ": \"sha256\" must be 64 lowercase hexadecimal characters"));
  f.sha256 = digest->get<std::string>();
  if (auto path = j.find("path"); path != j.end() && !path->is_null()) {
    if (!path->is_string() || !inside_path(path->get_ref<const std::string&>()))
      return std::unexpected(Error(where + ": \"path\" must be a relative path inside the store"));
    f.path = path->get<std::string>();
  }
  return f;
}

// The body of an answer, refused past the largest manifest.
[[nodiscard]] std::expected<std::string, std::string> bounded_body(platform::net::http::Answer& a) {
  std::string out;
  std::array<char, 64 * 1024> buf{};
  while (true) {
    auto n = a.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
    if (out.size() > kLargestStoreManifest)
      return std::unexpected("larger than " + std::to_string(kLargestStoreManifest) + " bytes");
  }
}

[[nodiscard]] std::expected<std::optional<std::string>, StoreFailure> fetch_text(
    const Store& store, const std::string& ca_pem) {
  const std::string where = store.base + "/" + std::string(kStoreManifest);
  if (store.folder) {
    auto text =
        base::read_regular_file(fs::path(store.base) / kStoreManifest, kLargestStoreManifest);
    if (!text) return std::unexpected(StoreFailure{text.error(), false});
    return *text;
  }
  namespace http = platform::net::http;
  http::Limits limits;
  // A small file: a store that takes longer is as good as unreachable.
  limits.connect = std::chrono::seconds(10);
  limits.total = std::chrono::seconds(30);
  limits.ca_pem = ca_pem;
  http::Agent agent(limits);
  auto answer = agent.get(where, {"User-Agent: lumra/" + std::string(base::kVersion)});
  if (!answer) return std::unexpected(StoreFailure{Error(where + ": " + answer.error()), true});
  if (answer->status() == 404 || answer->status() == 410) return std::optional<std::string>();
  if (answer->status() != 200)
    return std::unexpected(
        StoreFailure{Error(where + ": HTTP " + std::to_string(answer->status())), true});
  auto body = bounded_body(*answer);
  if (!body) return std::unexpected(StoreFailure{Error(where + ": " + body.error()), true});
  return std::optional<std::string>(std::move(*body));
}

Component stocked_component(const Component& c, const StoreFiles& files) {
  Component out = c;
  for (FileSpec& f : out.files) {
    if (!f.store) continue;
    auto hit = files.find(std::string(key_of(*f.store)));
    if (hit == files.end()) continue;
    f.size = hit->second.size;
    f.sha256 = hit->second.sha256;
    if (hit->second.path) f.store = hit->second.path;
  }
  return out;
}

}  // namespace

std::expected<StoreFiles, Error> parse_store_manifest(std::string_view text) {
  auto doc = base::parse_json_strict(text);
  if (!doc) return std::unexpected(Error("manifest.json: " + doc.error().message()));
  if (!doc->is_object()) return std::unexpected(Error("manifest.json must be an object"));
  auto files = doc->find("files");
  if (files == doc->end()) return std::unexpected(Error("manifest.json: \"files\" is missing"));
  if (!files->is_object())
    return std::unexpected(Error("manifest.json: \"files\" must be an object"));
  StoreFiles out;
  for (const auto& [key, value] : files->items()) {
    auto entry = read_entry(key, value);
    if (!entry) return std::unexpected(Error("manifest.json: " + entry.error().message()));
    out.emplace(key, std::move(*entry));
  }
  return out;
}

std::expected<std::optional<StoreFiles>, StoreFailure> read_store_manifest(
    const Store& store, const std::string& ca_pem) {
  auto text = fetch_text(store, ca_pem);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<StoreFiles>();
  auto files = parse_store_manifest(**text);
  if (!files)
    return std::unexpected(StoreFailure{
        Error("the model store " + store.base + " has an unreadable " + files.error().message()),
        false});
  return std::optional<StoreFiles>(std::move(*files));
}

Manifest stocked(const Manifest& catalogue, const StoreFiles& files) {
  std::vector<Component> out;
  out.reserve(catalogue.components().size());
  for (const Component& c : catalogue.components()) out.push_back(stocked_component(c, files));
  return Manifest(std::move(out));
}

std::vector<std::string> lacking(const std::vector<const Component*>& components,
                                 const Path& models, const Store& store, const StoreFiles& files) {
  std::vector<std::string> out;
  for (const Component* c : components) {
    const Component had = stocked_component(*c, files);
    if (had.locate(models)) continue;
    const Path folder = models / c->dir;
    for (std::size_t i = 0; i < had.files.size(); ++i) {
      const FileSpec& f = had.files[i];
      if (f.unpacks_to && f.present(folder)) continue;
      const std::optional<std::string>& listed_as = c->files[i].store;
      bool there = listed_as && files.contains(std::string(key_of(*listed_as)));
      if (there && store.folder) {
        std::error_code ec;
        const Path at = Path(store.base) / *f.store;
        there = fs::is_regular_file(at, ec) && fs::file_size(at, ec) == f.size && !ec;
      }
      if (!there) out.push_back(f.name);
    }
  }
  return out;
}

}  // namespace lumra::setup
