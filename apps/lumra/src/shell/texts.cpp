#include "shell/texts.hpp"

#include <algorithm>
#include <cctype>

#include "lumra/base/json.hpp"
#include "lumra/platform/locale.hpp"

namespace lumra::shell {
namespace {

nlohmann::json read_json(const PageFiles& files, const std::string& path) {
  std::optional<std::string> text = files ? files(path) : std::nullopt;
  if (!text) return nullptr;
  auto parsed = base::parse_json(*text);
  return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool offered(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const std::string* lookup(const nlohmann::json& pack, std::string_view key) {
  const nlohmann::json* node = &pack;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = key.find('.', start);
    std::string name(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!node->is_object()) return nullptr;
    auto it = node->find(name);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::vector<std::string> language_codes(const PageFiles& files) {
  std::vector<std::string> codes;
  nlohmann::json index = read_json(files, "i18n/index.json");
  if (!index.is_array()) return codes;
  for (const auto& entry : index) {
    if (entry.is_object() && entry.contains("code") && entry["code"].is_string()) {
      codes.push_back(entry["code"].get<std::string>());
    }
  }
  return codes;
}

std::string choose_language(const std::vector<std::string>& codes, std::string_view ui_language,
                            const std::vector<std::string>& system_languages) {
  std::vector<std::string> wanted;
  if (!ui_language.empty() && ui_language != "auto") wanted.emplace_back(ui_language);
  wanted.insert(wanted.end(), system_languages.begin(), system_languages.end());
  for (const std::string& w : wanted) {
    std::string code = lower(w);
    if (offered(codes, code)) return code;
    std::string base = code.substr(0, code.find_first_of("-_"));
    if (offered(codes, base)) return base;
  }
  return "en";
}

Packs packs(const PageFiles& files, std::string_view ui_language,
            const std::vector<std::string>& system_languages) {
  Packs p;
  p.code = choose_language(language_codes(files), ui_language, system_languages);
  p.english = read_json(files, "i18n/en.json");
  p.chosen = p.code == "en" ? p.english : read_json(files, "i18n/" + p.code + ".json");
  return p;
}

Packs packs(const PageFiles& files, std::string_view ui_language) {
  return packs(files, ui_language, platform::preferred_languages());
}

std::string system_language(const PageFiles& files) {
  return choose_language(language_codes(files), "auto", platform::preferred_languages());
}

std::string t(const Packs& packs, std::string_view key) {
  if (const std::string* s = lookup(packs.chosen, key)) return *s;
  if (const std::string* s = lookup(packs.english, key)) return *s;
  return std::string(key);
}

std::string fill(std::string text, std::string_view token, std::string_view value) {
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

}  // namespace lumra::shell
