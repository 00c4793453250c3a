#include "lumra/engine/orchestrate/slides.hpp"

#include <algorithm>
#include <chrono>

#include "lumra/base/text.hpp"

namespace lumra::engine::orchestrate::slides {

namespace {

using namespace std::chrono_literals;
namespace text = base::text;

constexpr std::uint32_t kSlideTokens = 200;

// Words joined by single spaces, cut to the first 300 characters.
std::string cleaned(std::string_view line) {
  std::string out;
  for (auto word : text::split_whitespace(line)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return std::string(text::cut_chars(out, kMaxChars));
}

std::size_t letters(std::string_view line) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    if (text::is_alphabetic(text::next_char(line, pos))) ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> lines(std::string_view slide) {
  std::vector<std::string> out;
  while (!slide.empty() && out.size() < kMaxLines) {
    auto end = slide.find('\n');
    std::string_view raw = slide.substr(0, end);
    slide = end == std::string_view::npos ? std::string_view{} : slide.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = cleaned(raw);
    if (letters(line) < 3 || std::ranges::find(out, line) != out.end()) continue;
    out.push_back(std::move(line));
  }
  return out;
}

void Slides::set_text(std::string_view text) {
  shown_ = true;
  lines_ = lines(text);
  pause_until_.reset();
  retry_after_.reset();
  if (work_.done.size() > kKeptTexts) work_.keep_done_of(lines_);
  work_.keep_failures_of(lines_);
}

bool Slides::due(base::Instant now, bool lift_pause) const {
  if (!shown_ || closed_) return false;
  if (retry_after_ && now < *retry_after_) return false;
  if (!lift_pause && pause_until_ && now < *pause_until_) return false;
  return work_.first_open(lines_) != nullptr;
}

side::Step Slides::step(const tr::TranslatorCore& translator, tr::Chat& local,
                        base::Instant now, const tr::Until& stop) {
  const std::string* line = work_.first_open(lines_);
  if (!line) return side::Step::Handled;
  auto step = work_.translate(local, translator.request("", *line), translator.pack(), *line,
                              kSlideTokens, stop);
  if (step == side::Step::Interrupted) pause_until_ = now + 3s;
  if (step == side::Step::Failed) retry_after_ = now + 15s;
  return step;
}

std::optional<SlideTranslation> Slides::changed(const tr::PairPack& session) {
  if (!shown_) return std::nullopt;
  SlideTranslation report;
  report.language = std::string(session.languages.target);
  report.from = std::string(session.languages.source);
  for (const auto& l : lines_) {
    const auto* translation = work_.translation(l);
    report.lines.push_back(SlideLine{
        l, translation ? std::optional<std::string>(*translation) : std::nullopt,
        work_.handled(l)});
  }
  report.complete = closed_ || work_.first_open(lines_) == nullptr;
  if (last_ == report) return std::nullopt;
  last_ = report;
  return report;
}

}  // namespace lumra::engine::orchestrate::slides
