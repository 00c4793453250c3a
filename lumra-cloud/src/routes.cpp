#include "lumra/cloud/routes.hpp"

#include <algorithm>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/cloud/http.hpp"

namespace lumra::cloud::routes {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace

std::optional<Route> parse_route(std::string_view text) {
  std::string t = ascii_lower(base::text::trim(text));
  if (t == "cloud") return Route::Cloud;
  if (t == "device") return Route::Device;
  if (t == "pace") return Route::Pace;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> languages(std::string_view pair) {
  std::string_view key = base::text::trim(pair);
  std::size_t dash = key.find('-');
  if (dash == std::string_view::npos || key.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  if (dash == 0 || dash + 1 == key.size()) return std::nullopt;
  return std::pair{std::string(key.substr(0, dash)), std::string(key.substr(dash + 1))};
}

Routes Routes::from_pairs(const std::vector<std::pair<std::string, Route>>& pairs) {
  std::vector<Entry> entries;
  for (const auto& [key, route] : pairs)
    if (auto codes = languages(key)) entries.push_back({codes->first, codes->second, route});
  return Routes(std::move(entries));
}

Route Routes::route(std::string_view pair) const {
  auto codes = languages(pair);
  if (!codes || entries_.empty()) return Route::Cloud;
  const auto& [a, b] = *codes;
  for (const Entry& e : entries_)
    if ((e.first == a && e.second == b) || (e.first == b && e.second == a)) return e.route;
  return Route::Cloud;
}

std::vector<std::pair<std::string, Route>> built_in() {
  return {{"en-ko", Route::Cloud},
          {"en-es", Route::Device},
          {"en-ja", Route::Pace},
          {"en-zh", Route::Pace}};
}

RouteTable::RouteTable(Routes routes)
    : routes_(std::make_shared<base::Poisonable<Routes>>(std::move(routes))),
      keeps_up_(std::make_shared<std::atomic<bool>>(false)),
      fell_behind_(std::make_shared<std::atomic<bool>>(false)) {}

RouteTable RouteTable::from_server(std::string_view base_url, std::string ca_pem) {
  RouteTable table(Routes::from_pairs(built_in()));
  std::string url(base::text::trim(base_url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v2/cloud/routes";
  std::weak_ptr<base::Poisonable<Routes>> weak = table.routes_;
  auto body = [url = std::move(url), weak, ca_pem = std::move(ca_pem)](std::stop_token stop) {
    auto fetched = fetch(url, ca_pem, stop);
    if (!fetched) return;
    auto list = weak.lock();
    if (!list) return;
    if (auto guard = list->lock()) **guard = std::move(*fetched);
  };
  // Without a thread the built-in routes stay.
  if (auto thread = base::try_spawn("lumra-boost-routes", "the route table fetch", std::move(body)))
    table.fetch_ = std::make_shared<std::jthread>(std::move(*thread));
  return table;
}

Route RouteTable::route(std::string_view pair) const {
  auto guard = routes_->lock();
  if (!guard) return Route::Cloud;
  return (**guard).route(pair);
}

bool RouteTable::sends(std::string_view pair) const {
  switch (route(pair)) {
    case Route::Cloud:
      return true;
    case Route::Device:
      return false;
    case Route::Pace:
      return !keeps_up_->load(std::memory_order_relaxed) ||
             fell_behind_->load(std::memory_order_relaxed);
  }
  return true;
}

void RouteTable::set_device_keeps_up(bool keeps_up) {
  keeps_up_->store(keeps_up, std::memory_order_relaxed);
}

void RouteTable::device_fell_behind() { fell_behind_->store(true, std::memory_order_relaxed); }

std::optional<Routes> fetch(const std::string& url, const std::string& ca_pem,
                            std::stop_token stop) {
  http::Limits limits;
  limits.stop = std::move(stop);
  limits.connect = std::chrono::seconds(5);
  limits.total = std::chrono::seconds(5);
  limits.ca_pem = ca_pem;
  http::Agent agent(std::move(limits));
  auto answer = agent.get(url);
  if (!answer || answer->status() != 200) return std::nullopt;
  auto body = answer->read_all();
  if (!body) return std::nullopt;
  auto doc = base::parse_json(*body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("routes");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  std::vector<Entry> entries;
  // nlohmann's objects keep their keys in ascending order.
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) continue;
    auto route = parse_route(value.get_ref<const std::string&>());
    auto codes = languages(key);
    if (route && codes) entries.push_back({codes->first, codes->second, *route});
  }
  return Routes(std::move(entries));
}

}  // namespace lumra::cloud::routes
