#include "checks/lists.hpp"

#include <map>

#include "lumra_translate_embedded.hpp"

namespace lumra::translate::checks {
namespace {

using Files = std::map<std::string, nlohmann::json, std::less<>>;

Files parse_all() {
  Files files;
  for (std::string_view name : embedded_names()) {
    if (!name.starts_with("checks-") || !name.ends_with(".json")) continue;
    nlohmann::json parsed = nlohmann::json::parse(embedded_file(name), nullptr, false);
    files.emplace(std::string(name),
                  parsed.is_object() ? std::move(parsed) : nlohmann::json::object());
  }
  return files;
}

}  // namespace

const nlohmann::json& data_file(std::string_view name) {
  static const Files files = parse_all();
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = files.find(name);
  return it == files.end() ? empty : it->second;
}

List string_list(std::string_view file, std::string_view key) {
  List out;
  const nlohmann::json& d = data_file(file);
  auto it = d.find(key);
  if (it == d.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace lumra::translate::checks
