// How the language checks grow with their input: each check timed on texts of 1 KB,
// 10 KB and 100 KB (source, answer and context all grown alike), and the exponent of
// that growth from 1 KB to 100 KB (1 is linear, 2 quadratic). Texts are meeting-like
// sentences with names, numbers, brackets and note separators in five languages.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/checks/grounding.hpp"
#include "lumra/translate/checks/hedge.hpp"
#include "lumra/translate/checks/negation.hpp"
#include "lumra/translate/checks/nuance.hpp"
#include "lumra/translate/checks/owners.hpp"
#include "lumra/translate/checks/remark.hpp"
#include "lumra/translate/checks/repeat.hpp"

using namespace lumra::translate::checks;

namespace {

const char* const kEnglish[] = {
    "Halvor will send the updated budget (about 15 thousand dollars) by Friday. ",
    "We don't think the second plan works, isn't it? ",
    "Maybe we could ship in March, or perhaps April. ",
    "Note: the translation keeps the meaning; literally, the team agreed. ",
    "I'll take the report and Mina owns the slides. "};
const char* const kKorean[] = {"보고서를 금요일까지 만들어 주세요. ", "예산은 안 늘었습니다. ",
                               "회의를 시작합시다, 네 네. "};
const char* const kSpanish[] = {"El 3.º día enviamos el presupuesto. ", "No creo que funcione. "};
const char* const kJapanese[] = {"予算は金曜日までに送ります。", "それは行かないと思います。"};
const char* const kChinese[] = {"我们不去开会。", "预算是十五万。"};

std::string grow(std::size_t bytes, std::size_t offset) {
  std::vector<const char*> all;
  for (auto* s : kEnglish) all.push_back(s);
  for (auto* s : kKorean) all.push_back(s);
  for (auto* s : kSpanish) all.push_back(s);
  for (auto* s : kJapanese) all.push_back(s);
  for (auto* s : kChinese) all.push_back(s);
  std::string out;
  for (std::size_t i = offset; out.size() < bytes; ++i) out += all[i % all.size()];
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(". ", from);
    to = to == std::string::npos ? text.size() : to + 2;
    out.push_back(text.substr(from, to - from));
    from = to;
  }
  return out;
}

double seconds_of(const std::function<void()>& f) {
  double best = 1e30;
  const auto budget = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  int runs = 0;
  do {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  } while (++runs < 3 || (std::chrono::steady_clock::now() < budget && runs < 50));
  return best;
}

struct Inputs {
  std::string source, answer;
  std::vector<std::string> context;
  std::vector<std::string_view> support;
};

}  // namespace

int main() {
  const std::size_t sizes[] = {1000, 10000, 100000};
  std::vector<Inputs> inputs;
  for (std::size_t n : sizes) {
    Inputs in{grow(n, 0), grow(n, 3), {}, {}};
    in.context = lines_of(grow(n, 7));
    for (const auto& l : in.context) in.support.push_back(l);
    inputs.push_back(std::move(in));
  }
  const std::string glossary = [] {
    std::string g;
    for (int i = 0; i < 2000; ++i) g += fmt::format("term{} (meaning {}), ", i, i);
    return g;
  }();

  struct Check {
    const char* name;
    std::function<void(const Inputs&)> run;
  };
  std::size_t sink = 0;  // printed, so that no check is left out
  const std::vector<Check> checks = {
      {"negation::english", [&](const Inputs& in) { sink += negation::english(in.answer).plain; }},
      {"negation::korean", [&](const Inputs& in) { sink += negation::korean(in.answer).plain; }},
      {"negation::japanese",
       [&](const Inputs& in) { sink += negation::japanese(in.answer).plain; }},
      {"negation::chinese", [&](const Inputs& in) { sink += negation::chinese(in.answer).plain; }},
      {"negation::spanish", [&](const Inputs& in) { sink += negation::spanish(in.answer).plain; }},
      {"negation::answer_flipped",
       [&](const Inputs& in) {
         sink += negation::answer_flipped("ja", "en", in.source, in.answer);
       }},
      {"hedge::of (en)", [&](const Inputs& in) { sink += hedge::of("en", in.answer).plain; }},
      {"hedge::of (ko)", [&](const Inputs& in) { sink += hedge::of("ko", in.answer).plain; }},
      {"gloss::strip",
       [&](const Inputs& in) { sink += gloss::strip(in.source, in.answer).size(); }},
      {"remark::strip",
       [&](const Inputs& in) { sink += remark::strip(in.source, in.answer).size(); }},
      {"aside::addresses_user",
       [&](const Inputs& in) { sink += aside::addresses_user("en", "en", in.source, in.answer); }},
      {"repeat::repeats_context",
       [&](const Inputs& in) { sink += repeat::repeats_context(in.answer, in.context); }},
      {"hallucination::matches_with",
       [&](const Inputs& in) {
         const std::string_view phrases[] = {"thank you for watching", "subscribe*"};
         sink += hallucination::matches_with(in.answer, phrases, true);
       }},
      {"grounding::unsupported (en)",
       [&](const Inputs& in) {
         sink += grounding::unsupported(in.answer, in.support, &grounding::english).size();
       }},
      {"grounding::unsupported (ko)",
       [&](const Inputs& in) {
         sink += grounding::unsupported(in.answer, in.support, &grounding::korean).size();
       }},
      {"grounding::unsupported (ja)",
       [&](const Inputs& in) {
         sink += grounding::unsupported(in.answer, in.support, &grounding::japanese).size();
       }},
      {"grounding::glossary_in",
       [&](const Inputs& in) { sink += grounding::glossary_in(glossary, in.support).size(); }},
      {"nuance::find",
       [&](const Inputs& in) {
         sink += nuance::find(nuance::en_ko_entries(), in.answer).has_value();
       }},
      {"owners::english_names",
       [&](const Inputs& in) { sink += owners::english_names(in.answer, "Mina"); }},
      {"owners::korean_commits",
       [&](const Inputs& in) { sink += owners::korean_commits(in.answer); }},
      {"owners::straight", [&](const Inputs& in) { sink += owners::straight(in.answer).size(); }},
      {"backchannel::only (en)",
       [&](const Inputs& in) { sink += backchannel::only(in.answer, "en"); }},
      {"hesitation::once", [&](const Inputs& in) { sink += hesitation::once(in.answer).size(); }},
  };

  fmt::print("Language checks on 1 KB, 10 KB and 100 KB of text (best time of several runs)\n");
  fmt::print("{:<30} {:>11} {:>11} {:>11} {:>9}\n", "check", "1 KB ms", "10 KB ms", "100 KB ms",
             "exponent");
  double worst = 0;
  for (const auto& check : checks) {
    double t[3];
    for (std::size_t i = 0; i < 3; ++i) t[i] = seconds_of([&] { check.run(inputs[i]); });
    const double exponent = std::log(t[2] / t[0]) / std::log(100.0);
    worst = std::max(worst, exponent);
    fmt::print("{:<30} {:>11.3f} {:>11.3f} {:>11.3f} {:>9.2f}\n", check.name, t[0] * 1e3,
               t[1] * 1e3, t[2] * 1e3, exponent);
  }
  fmt::print("largest exponent: {:.2f} (1 is linear, 2 quadratic)\n", worst);
  fmt::print("(checksum {})\n", sink % 1000);
  return 0;
}
