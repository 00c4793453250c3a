// The strict JSON reader on a recogniser's reply of many words, 1 MB to 50 MB: median
// seconds per read next to nlohmann's plain parse of the same text (no key checks) and
// the earlier reader that found duplicate keys through nlohmann's per-event callback.
//
//   lumra_json_bench [--callback-up-to MB]   (the callback form is slow past ~10 MB)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/base/json.hpp"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string reply(std::size_t bytes) {
  std::string text = R"({"text":"","words":[)";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i) text += ',';
    text += fmt::format(R"({{"word":"word{}","start":{}.25,"end":{}.75,"confidence":0.9375}})",
                        i % 1000, i, i);
  }
  return text + "]}";
}

// The earlier reader, kept here only to be measured against.
bool callback_form(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (ev == Json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == Json::parse_event_t::key && !seen.empty()) {
      if (!seen.back().insert(parsed.get_ref<const std::string&>()).second) duplicate = true;
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), cb, false);
  return !j.is_discarded() && !duplicate;
}

template <class F>
double median_seconds(F&& read, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!read()) {
      fmt::print(stderr, "a read failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double callback_up_to = 50;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--callback-up-to") == 0) callback_up_to = std::atof(argv[i + 1]);

  fmt::print("{:>6} {:>12} {:>12} {:>12} {:>10}\n", "MB", "strict s", "plain s", "callback s",
             "strict/MB");
  for (double mb : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
    const std::string text = reply(static_cast<std::size_t>(mb * 1e6));
    const int runs = mb <= 5 ? 5 : 3;
    const double strict =
        median_seconds([&] { return lumra::base::parse_json_strict(text).has_value(); }, runs);
    const double plain =
        median_seconds([&] { return !Json::parse(text, nullptr, false).is_discarded(); }, runs);
    std::string callback = "-";
    if (mb <= callback_up_to)
      callback = fmt::format("{:.3f}", median_seconds([&] { return callback_form(text); }, 1));
    fmt::print("{:>6.0f} {:>12.3f} {:>12.3f} {:>12} {:>10.4f}\n", mb, strict, plain, callback,
               strict / mb);
  }
}
