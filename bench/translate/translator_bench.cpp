// Our own cost of translating one caption line, around a chat backend that answers at
// once: building the messages (with a glossary), checking the answer (script, asides,
// glosses, numbers, negation, currency) and deciding on re-asks. Median and p99 per pair,
// for a faithful answer and for one whose negation flipped (one re-ask). The baseline is
// the system translator a user could pick instead (Apertium, English to Spanish), whole
// lines through it, measured in the same run.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/translator/apertium.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace {

namespace tr = lumra::translate::translator;
namespace terms = lumra::translate::terms;

// Answers at once: the first answer, or the second from the second request of a line on.
class Instant final : public tr::Chat {
 public:
  std::string first;
  std::string second;
  int asked = 0;

  tr::Answer chat(tr::Messages, std::uint32_t) override { return ++asked == 1 ? first : second; }
};

struct Line {
  const char* key;
  const char* line;
  const char* faithful;
  const char* flipped;
};

const Line kLines[] = {
    {"en-ko", "We will not ship 40 Kubernetes units on Friday.",
     "금요일에 쿠버네티스 40개를 출시하지 않을 거예요.",
     "금요일에 쿠버네티스 40개를 출시할 거예요."},
    {"ko-en", "금요일에 쿠버네티스 40개를 출시하지 않을 거예요.",
     "We will not ship 40 Kubernetes units on Friday.",
     "We will ship 40 Kubernetes units on Friday."},
    {"ko-ja", "금요일에 40개를 출시하지 않을 거예요.", "金曜日に40個は出荷しません。",
     "金曜日に40個を出荷します。"},
    {"ko-zh", "금요일에 40개를 출시하지 않을 거예요.", "我们周五不会发布40个。",
     "我们周五会发布40个。"},
    {"ko-es", "금요일에 40개를 출시하지 않을 거예요.", "No enviaremos 40 unidades el viernes.",
     "Enviaremos 40 unidades el viernes."},
    {"en-ja", "We will not ship 40 units on Friday.", "金曜日に40個は出荷しません。",
     "金曜日に40個を出荷します。"},
    {"en-zh", "We will not ship 40 units on Friday.", "我们周五不会发布40个。",
     "我们周五会发布40个。"},
    {"en-es", "We will not ship 40 units on Friday.", "No enviaremos 40 unidades el viernes.",
     "Enviaremos 40 unidades el viernes."},
    {"ja-en", "金曜日に40個は出荷しません。", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday."},
    {"zh-en", "我们周五不会发布40个。", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday."},
    {"es-en", "No enviaremos 40 unidades el viernes.", "We will not ship 40 units on Friday.",
     "We will ship 40 units on Friday."},
    {"ja-ko", "金曜日に40個は出荷しません。", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요."},
    {"zh-ko", "我们周五不会发布40个。", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요."},
    {"es-ko", "No enviaremos 40 unidades el viernes.", "금요일에 40개를 출시하지 않을 거예요.",
     "금요일에 40개를 출시할 거예요."},
};

struct Figures {
  double median;
  double p99;
};

Figures figures(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

Figures measure(const Line& l, bool flipped, int runs) {
  Instant chat;
  chat.first = flipped ? l.flipped : l.faithful;
  chat.second = l.faithful;
  tr::Translator<Instant*> translator(&chat, tr::pack(l.key).value());
  std::vector<terms::Pack> packs(1);
  packs[0].speech = "en";
  packs[0].entries = {terms::Entry::term("Kubernetes", "쿠버네티스"),
                      terms::Entry::term("roadmap", "로드맵"), terms::Entry::term("Q3", "Q3")};
  translator.set_packs(packs);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    chat.asked = 0;
    const auto start = std::chrono::steady_clock::now();
    auto t = translator.translate(l.line);
    const auto end = std::chrono::steady_clock::now();
    if (!t || t->text != l.faithful) {
      fmt::print(stderr, "{}: unexpected result\n", l.key);
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return figures(std::move(micros));
}

}  // namespace

int main() {
  constexpr int kRuns = 2000;
  fmt::print("translated line around an instant chat, {} runs per pair (microseconds)\n", kRuns);
  fmt::print("{:<6} {:>14} {:>10} {:>16} {:>10}\n", "pair", "faithful med", "p99", "re-asked med",
             "p99");
  double worst_p99 = 0;
  double en_es_median = 0;
  for (const auto& l : kLines) {
    const Figures plain = measure(l, false, kRuns);
    const Figures reasked = measure(l, true, kRuns);
    worst_p99 = std::max({worst_p99, plain.p99, reasked.p99});
    if (std::string_view(l.key) == "en-es") en_es_median = plain.median;
    fmt::print("{:<6} {:>14.1f} {:>10.1f} {:>16.1f} {:>10.1f}\n", l.key, plain.median, plain.p99,
               reasked.median, reasked.p99);
  }
  fmt::print("worst p99 {:.1f} us (target well under 1000 us)\n", worst_p99);

  // Baseline: the whole line through the system translator.
  tr::Apertium apertium;
  std::vector<double> micros;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = apertium.translate(kLines[7].line, {"en", "es"});
    const auto end = std::chrono::steady_clock::now();
    if (!r) {
      fmt::print("baseline: {}\n", r.error().message());
      return 0;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const Figures base = figures(std::move(micros));
  fmt::print("baseline en-es through the system translator: median {:.0f} us, p99 {:.0f} us\n",
             base.median, base.p99);
  fmt::print("our en-es cost per line / baseline: {:.4f}\n", en_es_median / base.median);
  return 0;
}
