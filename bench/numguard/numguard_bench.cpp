// The number check on a caption-length sentence pair for every language pair: median
// time per line for a faithful translation and for ones that lose, change or add
// numbers (the paths that build findings).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"
#include "lumra/numguard/lang/ko.hpp"
#include "lumra/numguard/numguard.hpp"
#include "lumra/numguard/shown.hpp"

namespace {

using namespace lumra::numguard;

struct Language {
  const char* code;
  const SourceReader& source;
  const TargetReader& target;
  std::string_view sentence;
  // The same sentence with numbers lost, changed and added, as a translation.
  std::string_view lost, changed, added;
};

const lang::en::English kEnglish;
const lang::ko::Korean kKorean;
const lang::ja::Japanese kJapanese;
const lang::zh::Chinese kChinese;
const lang::es::Spanish kSpanish;

const Language kLanguages[] = {
    {"en", kEnglish, kEnglish,
     "At 3:30 PM on March 5, about 2,500 people paid $12 each for the two-hour show.",
     "At 3:30 PM on March 5, many people paid for the two-hour show.",
     "At 4:30 PM on March 5, about 25,000 people paid $15 each for the two-hour show.",
     "At 3:30 PM on March 5, about 2,500 people paid $12 each and €40 in fees for the two-hour "
     "show, which began at 9 AM."},
    {"ko", kKorean, kKorean,
     "3월 5일 오후 3시 30분에 약 2,500명이 두 시간짜리 공연에 각각 12달러를 냈습니다.",
     "3월 5일 오후 3시 30분에 많은 사람이 두 시간짜리 공연을 봤습니다.",
     "3월 5일 오후 4시 30분에 약 25,000명이 두 시간짜리 공연에 각각 15달러를 냈습니다.",
     "3월 5일 오후 3시 30분에 약 2,500명이 두 시간짜리 공연에 각각 12달러와 40유로를 냈고 "
     "공연은 오전 9시에 시작했습니다."},
    {"ja", kJapanese, kJapanese,
     "3月5日午後3時30分に、約2,500人が2時間の公演にそれぞれ12ドルを払いました。",
     "3月5日午後3時30分に、多くの人が2時間の公演を見ました。",
     "3月5日午後4時30分に、約25,000人が2時間の公演にそれぞれ15ドルを払いました。",
     "3月5日午後3時30分に、約2,500人が2時間の公演にそれぞれ12ドルと40ユーロを払い、公演は"
     "午前9時に始まりました。"},
    {"zh", kChinese, kChinese, "3月5日下午3点30分，大约2500人每人花12美元观看了两个小时的演出。",
     "3月5日下午3点30分，很多人观看了两个小时的演出。",
     "3月5日下午4点30分，大约25000人每人花15美元观看了两个小时的演出。",
     "3月5日下午3点30分，大约2500人每人花12美元和40欧元观看了两个小时的演出，上午9点开始。"},
    {"es", kSpanish, kSpanish,
     "El 5 de marzo a las 3:30 de la tarde, unas 2.500 personas pagaron 12 dólares cada una por "
     "el espectáculo de dos horas.",
     "El 5 de marzo a las 3:30 de la tarde, mucha gente vio el espectáculo de dos horas.",
     "El 5 de marzo a las 4:30 de la tarde, unas 25.000 personas pagaron 15 dólares cada una por "
     "el espectáculo de dos horas.",
     "El 5 de marzo a las 3:30 de la tarde, unas 2.500 personas pagaron 12 dólares cada una por "
     "el espectáculo de dos horas y 40 euros más, que empezó a las 9 de la mañana."},
};

template <typename F>
double median_us(F f) {
  constexpr int kWarm = 50;
  constexpr int kRuns = 2001;
  for (int i = 0; i < kWarm; ++i) f();
  std::vector<double> times;
  times.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
  return times[kRuns / 2];
}

}  // namespace

int main() {
  std::printf("median us per line (findings)\n");
  std::printf("%-6s %14s %14s %14s %14s %12s\n", "pair", "faithful", "lost", "changed", "added",
              "shown_us");
  double worst = 0;
  for (const Language& s : kLanguages) {
    for (const Language& t : kLanguages) {
      if (&s == &t) continue;
      std::printf("%s-%s ", s.code, t.code);
      for (std::string_view translation : {t.sentence, t.lost, t.changed, t.added}) {
        std::size_t flags = 0;
        const double c =
            median_us([&] { flags = check(s.sentence, translation, s.source, t.target).size(); });
        worst = std::max(worst, c);
        std::printf(" %9.1f (%2zu)", c, flags);
      }
      const double m =
          median_us([&] { (void)shown::checked(s.sentence, t.sentence, s.source, t.target); });
      std::printf(" %12.1f\n", m);
    }
  }
  std::printf("slowest check median: %.1f us per line (target well under 100 us)\n", worst);
  return 0;
}
