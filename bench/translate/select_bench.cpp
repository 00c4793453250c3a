// Glossary selection for one caption line against 5,000 entries spread over all five
// layers. Prints the median and the 99th percentile of one select call.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "lumra/translate/terms/terms.hpp"

namespace {

using lumra::translate::terms::Entry;
using lumra::translate::terms::NameFlags;
using lumra::translate::terms::Pack;
using lumra::translate::terms::Terms;

std::string syllables(std::mt19937& rng, int n) {
  static const char* const kParts[] = {"ka", "lo",  "mi", "ren", "sto", "vel", "dar", "quin",
                                       "ta", "bor", "ne", "shi", "pra", "gul", "tem", "yo"};
  std::string out;
  for (int i = 0; i < n; ++i) out += kParts[rng() % std::size(kParts)];
  return out;
}

std::string capital(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

Entry make_entry(std::mt19937& rng, int i) {
  const int kind = i % 5;
  if (kind == 0) {  // a person
    Entry e = Entry::term(capital(syllables(rng, 2)), "코벳");
    NameFlags f;
    f.first = true;
    f.by_sound = true;
    e.name = f;
    e.note = "from sales";
    return e;
  }
  if (kind == 1) {  // a two-word term
    Entry e = Entry::term(syllables(rng, 2) + " " + syllables(rng, 2), "용어");
    e.variants = {syllables(rng, 3)};
    return e;
  }
  if (kind == 2) {  // an acronym
    std::string a;
    for (int k = 0; k < 3; ++k) a += static_cast<char>('A' + rng() % 26);
    return Entry::term(a + std::to_string(i % 10), "");
  }
  Entry e = Entry::term(syllables(rng, 3), "로드맵");
  e.misheard = {syllables(rng, 1) + " " + syllables(rng, 2)};
  return e;
}

std::string glossary_text(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.source + " | " + e.target + "\n";
  return out;
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  std::vector<std::vector<Entry>> layers(5);
  for (int i = 0; i < 5000; ++i) layers[i % 5].push_back(make_entry(rng, i));

  Terms terms;
  terms.set_user(glossary_text(layers[0]));
  terms.set_team(glossary_text(layers[1]));
  std::vector<Pack> packs(4);
  for (std::size_t i = 0; i < layers[2].size(); ++i) packs[i % 4].entries.push_back(layers[2][i]);
  terms.set_packs(packs);
  terms.set_material(layers[3]);
  terms.set_screen(layers[4]);

  // Lines that name a few glossary terms among ordinary words.
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 0; i < 64; ++i) {
    const auto& a = layers[rng() % 5][rng() % 1000];
    const auto& b = layers[rng() % 5][rng() % 1000];
    const auto& c = layers[rng() % 5][rng() % 1000];
    lines.emplace_back(
        "so we went over the numbers yesterday and " + a.source + " said it looks fine",
        "I think " + b.source + " should send the " + c.source +
            " update to Karen before Friday, right?");
  }

  constexpr int kRuns = 20000;
  std::vector<double> micros;
  micros.reserve(kRuns);
  std::size_t chosen = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto& [context, line] = lines[i % lines.size()];
    const auto start = std::chrono::steady_clock::now();
    const auto s = terms.select(context, line);
    const auto end = std::chrono::steady_clock::now();
    chosen += s.lines.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  fmt::print("select over 5000 entries in 5 layers, {} runs, {:.1f} lines per selection\n", kRuns,
             static_cast<double>(chosen) / kRuns);
  fmt::print("median {:.1f} us\n", micros[micros.size() / 2]);
  fmt::print("p99    {:.1f} us\n", micros[micros.size() * 99 / 100]);
  return 0;
}
