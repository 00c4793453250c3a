#include "data.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "lumra_asr_embedded.hpp"

namespace lumra::asr::data {

std::vector<std::string> lines(std::string_view file_name) {
  std::vector<std::string> out;
  std::string_view rest = embedded_file(file_name);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

const WordList& list(std::string_view file_name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WordList>, std::less<>> lists;
  const std::lock_guard lock(mutex);
  auto it = lists.find(file_name);
  if (it == lists.end()) {
    auto made = std::make_unique<WordList>();
    made->in_order = lines(file_name);
    made->members.insert(made->in_order.begin(), made->in_order.end());
    it = lists.emplace(std::string(file_name), std::move(made)).first;
  }
  return *it->second;
}

}  // namespace lumra::asr::data
