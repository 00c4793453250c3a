// The live notes' CPU over meetings of 1,000 to 50,000 lines, and how it grows with the
// meeting: the exponent of CPU against lines fitted over the four sizes (1 is linear).
// Korean lines with their English translations, one every three seconds and a pause
// after every twelfth; the notebook is driven as the notes thread drives it (each line
// added, an update whenever one is due, the final notes at the end) by a model that
// answers at once with a summary, a topic now and then, a decision and an action taken
// from the lines it was sent. Baseline: the same lines sent in batches of twelve as
// prompts to the same model, keeping nothing of the answers.
//
//   lumra_notes_bench [--most N]     (release build; N the largest size, 50000)

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/translator.hpp"

using namespace lumra;
using namespace std::chrono_literals;
namespace tr = lumra::translate::translator;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Said {
  std::string text;
  std::string translation;
  std::string speaker;
};

// Line `i` of the meeting: one of a few kinds of sentence over rotating names and things.
Said said(std::uint64_t i) {
  struct Who {
    const char* ko;
    const char* en;
  };
  static constexpr std::array<Who, 4> names = {
      {{"민수", "Minsu"}, {"지영", "Jiyoung"}, {"하늘", "Haneul"}, {"서준", "Seojun"}}};
  static constexpr std::array<Who, 6> things = {{{"마케팅", "marketing"},
                                                 {"디자인", "design"},
                                                 {"서버", "server"},
                                                 {"채용", "hiring"},
                                                 {"예산", "budget"},
                                                 {"출시", "launch"}}};
  static constexpr std::array<Who, 5> days = {{{"월요일", "Monday"},
                                               {"화요일", "Tuesday"},
                                               {"수요일", "Wednesday"},
                                               {"목요일", "Thursday"},
                                               {"금요일", "Friday"}}};
  const auto& who = names[i % names.size()];
  const auto& thing = things[(i / 3) % things.size()];
  const auto& day = days[(i / 7) % days.size()];
  const std::string n = std::to_string(10 + i % 90);
  switch (i % 5) {
    case 0:
      return {fmt::format("{}씨가 {}까지 {} 보고서를 보낼게요.", who.ko, day.ko, thing.ko),
              fmt::format("{} will send the {} report by {}.", who.en, thing.en, day.en), who.en};
    case 1:
      return {fmt::format("{} 검토를 {}로 옮기기로 했어요.", thing.ko, day.ko),
              fmt::format("We decided to move the {} review to {}.", thing.en, day.en), who.en};
    case 2:
      return {fmt::format("다음은 {} 일정 이야기입니다.", thing.ko),
              fmt::format("Next, the {} schedule.", thing.en), who.en};
    case 3:
      return {fmt::format("{} 비용은 {}만 원 정도예요.", thing.ko, n),
              fmt::format("The {} cost is about {}0,000 won.", thing.en, n), who.en};
    default:
      return {fmt::format("{}씨, {} 건은 괜찮으세요?", who.ko, thing.ko),
              fmt::format("{}, is the {} item fine with you?", who.en, thing.en), who.en};
  }
}

// A model that answers a notes request at once from the lines it names ("[id] speaker:
// text | translation"): the first translation as the summary, a topic every fourth
// answer, and a decision and an action from the lines that say so.
class Model final : public tr::Chat {
 public:
  tr::Answer chat(tr::Messages messages, std::uint32_t) override {
    std::string_view user = messages.empty() ? "" : std::string_view(messages.back().content);
    nlohmann::json j = nlohmann::json::object();
    nlohmann::json decisions = nlohmann::json::array(), actions = nlohmann::json::array();
    bool summary = false;
    for (std::size_t at = user.find("\n["); at != std::string_view::npos;
         at = user.find("\n[", at + 1)) {
      std::string_view line = user.substr(at + 2);
      line = line.substr(0, line.find('\n'));
      const std::uint64_t id = std::strtoull(std::string(line).c_str(), nullptr, 10);
      const auto bar = line.find(" | ");
      if (bar == std::string_view::npos) continue;
      const std::string translation(line.substr(bar + 3));
      if (!summary) {
        j["summary"] = translation;
        summary = true;
      }
      if (translation.starts_with("We decided")) {
        decisions.push_back({{"text", translation}, {"lines", {id}}});
      } else if (translation.find(" will send ") != std::string::npos) {
        actions.push_back({{"task", translation},
                           {"owner", translation.substr(0, translation.find(' '))},
                           {"due", nullptr},
                           {"lines", {id}}});
      } else if (translation.starts_with("Next, ") && ++answers_ % 4 == 0) {
        j["topics"] = nlohmann::json::array({{{"title", translation.substr(6)}, {"line", id}}});
      }
    }
    j["decisions"] = std::move(decisions);
    j["actions"] = std::move(actions);
    return j.dump();
  }

 private:
  std::uint64_t answers_ = 0;
};

const tr::PairPack& ko_en() {
  static const tr::PairPack pack = *tr::pack("ko-en");
  return pack;
}

struct Run {
  double cpu = 0;
  std::size_t requests = 0;
  std::size_t items = 0;  // topics, decisions and actions in the final notes
};

// Ours: the notebook over the meeting, as the notes thread keeps it.
Run ours(std::uint64_t lines) {
  struct Counting final : tr::Chat {
    Model model;
    std::size_t asked = 0;
    tr::Answer chat(tr::Messages m, std::uint32_t t) override {
      ++asked;
      return model.chat(m, t);
    }
  } counting;
  tr::Translator<Counting*> translator(&counting, ko_en());
  engine::notes::Notebook book;
  base::ManualClock clock;
  const auto never = [] { return false; };
  const double start = cpu_seconds();
  for (std::uint64_t i = 0; i < lines; ++i) {
    Said s = said(i);
    const bool opens = ko_en().opens_topic(s.text);
    book.add({std::move(s.text), std::move(s.translation), std::move(s.speaker), i}, opens,
             clock.now());
    clock.advance(i % 12 == 11 ? 10s : 3s);
    if (book.due(clock.now())) (void)book.update(translator, "", clock, never);
  }
  const auto& notes = book.finish(translator, "", clock, never);
  Run r{cpu_seconds() - start, counting.asked, 0};
  r.items = notes.topics.size() + notes.decisions.size() + notes.actions.size();
  return r;
}

// Baseline: every twelve lines one prompt with them, sent to the same model.
Run prompts_only(std::uint64_t lines) {
  Model model;
  Run r;
  const double start = cpu_seconds();
  std::string user;
  for (std::uint64_t i = 0; i < lines; ++i) {
    Said s = said(i);
    user += fmt::format("\n[{}] {}: {} | {}", i, s.speaker, s.text, s.translation);
    if (i % 12 == 11 || i + 1 == lines) {
      std::vector<tr::Message> m = {tr::Message::system(std::string(ko_en().notes)),
                                    tr::Message::user("New lines:" + user + "\n")};
      if (auto answer = model.chat(m, engine::notes::kAnswerTokens)) r.items += answer->size() > 2;
      ++r.requests;
      user.clear();
    }
  }
  r.cpu = cpu_seconds() - start;
  return r;
}

// The least-squares slope of log(cpu) over log(lines).
double exponent(const std::vector<std::uint64_t>& sizes, const std::vector<Run>& runs) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double x = std::log(static_cast<double>(sizes[i]));
    const double y = std::log(std::max(runs[i].cpu, 1e-9));
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t most = 50'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--most") == 0) most = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t n : {1'000, 5'000, 20'000, 50'000})
    if (n <= most) sizes.push_back(n);
  if (sizes.size() < 2) sizes = {most / 4 ? most / 4 : 1, most ? most : 1};
  fmt::print("live notes CPU over a meeting: ours (the notebook) against prompts only\n");
  fmt::print("{:>8} {:>12} {:>10} {:>8} {:>14} {:>10} {:>8}\n", "lines", "ours s", "ms/100", "asks",
             "prompts s", "ms/100", "asks");
  std::vector<Run> mine, base;
  for (auto n : sizes) {
    mine.push_back(ours(n));
    base.push_back(prompts_only(n));
    const double per = 100.0 / static_cast<double>(n) * 1000.0;
    fmt::print("{:>8} {:>12.3f} {:>10.2f} {:>8} {:>14.3f} {:>10.2f} {:>8}\n", n, mine.back().cpu,
               mine.back().cpu * per, mine.back().requests, base.back().cpu, base.back().cpu * per,
               base.back().requests);
  }
  fmt::print("fitted exponent of CPU against lines: ours {:.2f}, prompts only {:.2f}\n",
             exponent(sizes, mine), exponent(sizes, base));
  fmt::print("ours / prompts only at {} lines: {:.1f}; notes items kept: {}\n", sizes.back(),
             mine.back().cpu / std::max(base.back().cpu, 1e-9), mine.back().items);
  return 0;
}
