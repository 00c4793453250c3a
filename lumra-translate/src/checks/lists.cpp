#include "checks/lists.hpp"

#include <map>
#include <mutex>

#include "lumra_translate_embedded.hpp"

namespace lumra::translate::checks {

const nlohmann::json& data_file(std::string_view name) {
  // Filled once; the lists themselves are copied into each check's own static tables,
  // so this is only reached while those are built.
  static std::mutex mutex;
  static std::map<std::string, nlohmann::json, std::less<>> files;
  std::lock_guard lock(mutex);
  auto it = files.find(name);
  if (it != files.end()) return it->second;
  std::string_view raw = embedded_file(name);
  nlohmann::json parsed = nlohmann::json::parse(raw, nullptr, false);
  if (!parsed.is_object()) parsed = nlohmann::json::object();
  return files.emplace(std::string(name), std::move(parsed)).first->second;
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
