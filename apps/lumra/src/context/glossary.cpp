#include "context/glossary.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"
#include "lumra_context_embedded.hpp"
#include "settings/file.hpp"

namespace lumra::context::glossary {
namespace {

namespace fs = std::filesystem;
namespace text = base::text;

// The listing order of the built-in packs.
constexpr std::array<std::string_view, 31> kBuiltInFiles = {
    "business.txt",
    "sales-marketing.txt",
    "product.txt",
    "it.txt",
    "finance.txt",
    "hr-legal.txt",
    "supply-chain.txt",
    "manufacturing.txt",
    "semiconductor.txt",
    "battery-ev.txt",
    "automotive.txt",
    "healthcare.txt",
    "pharma-biotech.txt",
    "construction.txt",
    "logistics.txt",
    "aviation-travel.txt",
    "energy.txt",
    "retail-ecommerce.txt",
    "hospitality-events.txt",
    "media-production.txt",
    "performing-arts.txt",
    "education-research.txt",
    "public-sector.txt",
    "telecom.txt",
    "insurance.txt",
    "agri-food.txt",
    "design-creative.txt",
    "sports.txt",
    "ko-slang.txt",
    "idioms.txt",
    "names.txt",
};

constexpr std::array<std::string_view, 4> kNotFields = {"business", "ko-slang", "idioms", "sports"};

bool is_txt(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return lower == ".txt";
}

[[nodiscard]] std::expected<Pack, std::string> read_pack(const fs::path& p) {
  auto bytes = base::read_regular(p, kLargestFile);
  if (!bytes) return std::unexpected(bytes.error().message());
  if (!text::is_valid_utf8(*bytes)) return std::unexpected("the file is not UTF-8 text");
  auto pack = Pack::parse(*bytes);
  if (!pack) return std::unexpected(pack.error().display());
  return std::move(*pack);
}

}  // namespace

std::vector<BuiltIn> built_in() {
  std::vector<BuiltIn> out;
  out.reserve(kBuiltInFiles.size());
  for (std::string_view f : kBuiltInFiles) out.push_back(BuiltIn{f, embedded_file(f)});
  return out;
}

bool is_built_in(std::string_view id) {
  return std::any_of(kBuiltInFiles.begin(), kBuiltInFiles.end(), [&](std::string_view f) {
    return f.size() == id.size() + 4 && f.starts_with(id);
  });
}

std::optional<fs::path> dir_for(const std::optional<fs::path>& named, const fs::path& data_dir) {
  if (named) {
    const fs::path parent = named->parent_path();
    return (parent.empty() ? fs::path(".") : parent) / "glossaries";
  }
  if (data_dir.empty()) return std::nullopt;
  return data_dir / "glossaries";
}

std::optional<fs::path> dir() { return dir_for(settings::named_config(), platform::data_dir()); }

std::vector<Listed> read_all(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_txt(it->path())) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Listed> out;
  out.reserve(paths.size());
  for (const fs::path& p : paths) {
    out.push_back(Listed{text::make_valid_utf8(p.filename().string()), read_pack(p), false});
  }
  return out;
}

std::vector<Listed> all(const std::optional<fs::path>& folder) {
  std::vector<Listed> users = folder ? read_all(*folder) : std::vector<Listed>{};
  std::set<std::string, std::less<>> replaced;
  for (const Listed& l : users) {
    if (l.pack) replaced.insert(l.pack->id);
  }
  std::vector<Listed> out;
  for (const BuiltIn& b : built_in()) {
    auto pack = Pack::parse(b.text);
    if (!pack || replaced.contains(pack->id)) continue;
    out.push_back(Listed{std::string(b.file), std::move(*pack), true});
  }
  std::move(users.begin(), users.end(), std::back_inserter(out));
  return out;
}

std::vector<Pack> bundled() {
  std::vector<Pack> out;
  for (const BuiltIn& b : built_in()) {
    if (auto pack = Pack::parse(b.text)) out.push_back(std::move(*pack));
  }
  return out;
}

bool field_pack(const Pack& pack) {
  return pack.kind == translate::terms::PackKind::Terms && is_built_in(pack.id) &&
         std::find(kNotFields.begin(), kNotFields.end(), pack.id) == kNotFields.end();
}

std::optional<std::vector<Pack>> packs_for(std::span<const std::string> ids,
                                           const std::optional<fs::path>& folder) {
  if (ids.empty()) return std::nullopt;
  std::vector<Pack> out;
  for (Listed& l : all(folder)) {
    if (l.pack && std::find(ids.begin(), ids.end(), l.pack->id) != ids.end()) {
      out.push_back(std::move(*l.pack));
    }
  }
  return out;
}

base::Json view(const Listed& line, bool session) {
  base::Json out{{"file", line.file}, {"bundled", line.bundled}};
  if (!line.pack) {
    out["error"] = line.pack.error();
    return out;
  }
  const Pack& p = *line.pack;
  out["id"] = p.id;
  out["title"] = p.title;
  out["titles"] = base::Json::object();
  for (const auto& [code, title] : p.titles) out["titles"][code] = title;
  out["kind"] = std::string(translate::terms::header_value(p.kind));
  out["version"] = p.version;
  out["entries"] = p.entries.size();
  out["session"] = session;
  out["field"] = field_pack(p);
  return out;
}

base::Json listing(const std::optional<fs::path>& folder,
                   const std::function<bool(std::string_view id)>& session) {
  base::Json out = base::Json::array();
  for (const Listed& l : all(folder)) out.push_back(view(l, l.pack && session(l.pack->id)));
  return out;
}

}  // namespace lumra::context::glossary
