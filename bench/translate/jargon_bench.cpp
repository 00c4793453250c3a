// Finding a line's jargon: a 100-byte caption (heard and shown) against 20 terms with
// their said and shown forms, through the jargon finder, next to what anyone would
// write first: one case-insensitive PCRE2 pattern of all the forms, whole words, run
// over the heard and the shown line.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lumra/translate/terms/jargon.hpp"

using namespace lumra::translate::terms::jargon;
using Wall = std::chrono::steady_clock;

int main() {
  std::vector<Term> terms;
  const char* const names[] = {"Kubernetes",   "latency budget", "API gateway", "OKR",
                               "burn rate",    "runway",         "churn",       "CI pipeline",
                               "feature flag", "roadmap",        "SLA",         "retro",
                               "sprint",       "backlog",        "KPI",         "onboarding",
                               "stand-up",     "tech debt",      "deploy",      "rollback"};
  for (const char* n : names) {
    std::string lower = n;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    terms.push_back(Term{n, {lower}, {n}});
  }
  const Jargon jargon(terms);
  const std::string said =
      "our latency budget on the API gateway slipped so the sprint retro moved the rollback";
  const std::string shown =
      "Our latency budget on the API gateway slipped, so the sprint retro moved the rollback.";

  std::string alternation;
  for (const auto& t : terms) {
    for (const auto& f : t.said_forms) alternation += (alternation.empty() ? "" : "|") + f;
    for (const auto& f : t.shown_forms) alternation += "|" + f;
  }
  const std::string pattern = "\\b(?:" + alternation + ")\\b";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                 PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  auto peer = [&](const std::string& s) {
    std::size_t n = 0;
    PCRE2_SIZE at = 0;
    while (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(s.c_str()), s.size(), at, 0, md, nullptr) >
           0) {
      ++n;
      at = pcre2_get_ovector_pointer(md)[1];
    }
    return n;
  };

  constexpr int kRounds = 2000;
  std::vector<double> ours, theirs;
  std::size_t found = 0, matched = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Wall::now();
    found += jargon.find(said, shown).size();
    const auto t1 = Wall::now();
    matched += peer(said) + peer(shown);
    const auto t2 = Wall::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  fmt::print("Jargon of a {}-byte line with {} terms, {} rounds interleaved\n", shown.size(),
             terms.size(), kRounds);
  fmt::print("jargon finder:      median {:7.1f} us   p95 {:7.1f} us   ({} terms found per line)\n",
             ours[kRounds / 2], ours[kRounds * 95 / 100], found / kRounds);
  fmt::print(
      "PCRE2 alternation:  median {:7.1f} us   p95 {:7.1f} us   ({} matches per line pair)\n",
      theirs[kRounds / 2], theirs[kRounds * 95 / 100], matched / kRounds);
  fmt::print("ratio finder / PCRE2: {:.2f} (the finder also reads forms, particles and misses)\n",
             ours[kRounds / 2] / theirs[kRounds / 2]);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  return 0;
}
