// The number check on a caption-length sentence pair for every language pair: median
// time per line.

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
};

const lang::en::English kEnglish;
const lang::ko::Korean kKorean;
const lang::ja::Japanese kJapanese;
const lang::zh::Chinese kChinese;
const lang::es::Spanish kSpanish;

const Language kLanguages[] = {
    {"en", kEnglish, kEnglish,
     "At 3:30 PM on March 5, about 2,500 people paid $12 each for the two-hour show."},
    {"ko", kKorean, kKorean,
     "3월 5일 오후 3시 30분에 약 2,500명이 두 시간짜리 공연에 각각 12달러를 냈습니다."},
    {"ja", kJapanese, kJapanese,
     "3月5日午後3時30分に、約2,500人が2時間の公演にそれぞれ12ドルを払いました。"},
    {"zh", kChinese, kChinese, "3月5日下午3点30分，大约2500人每人花12美元观看了两个小时的演出。"},
    {"es", kSpanish, kSpanish,
     "El 5 de marzo a las 3:30 de la tarde, unas 2.500 personas pagaron 12 dólares cada una por "
     "el espectáculo de dos horas."},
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
  std::printf("%-6s %10s %10s %8s\n", "pair", "check_us", "checked_us", "flags");
  double worst = 0;
  for (const Language& s : kLanguages) {
    for (const Language& t : kLanguages) {
      if (&s == &t) continue;
      std::size_t flags = 0;
      const double c =
          median_us([&] { flags = check(s.sentence, t.sentence, s.source, t.target).size(); });
      const double m =
          median_us([&] { (void)shown::checked(s.sentence, t.sentence, s.source, t.target); });
      worst = std::max(worst, c);
      std::printf("%s-%s  %10.1f %10.1f %8zu\n", s.code, t.code, c, m, flags);
    }
  }
  std::printf("slowest check median: %.1f us per line (target well under 100 us)\n", worst);
  return 0;
}
