#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "lumra/base/thread.hpp"
#include "lumra/screen/screen.hpp"

namespace lumra::screen {
namespace {

using namespace std::chrono_literals;

constexpr auto kNap = 100ms;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view primary_part(std::string_view tag) {
  return tag.substr(0, tag.find_first_of("-_"));
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

const std::vector<std::string_view> kSupported = {
    "en-US",    "fr-FR", "it-IT", "de-DE", "es-ES", "pt-BR", "zh-Hans", "zh-Hant", "yue-Hans",
    "yue-Hant", "ko-KR", "ja-JP", "ru-RU", "uk-UA", "th-TH", "vi-VT",   "ar-SA",   "ars-SA"};

std::string Error::message() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "no text recognition on this platform yet";
    case Kind::Language:
      return fmt::format("the system's text recognition does not read {}", detail_);
    case Kind::Permission:
      return "no permission to capture the screen (allow it under Screen Recording in System "
             "Settings \u2192 Privacy & Security, then restart Lumra)";
    case Kind::ScreenCapture:
      return "screen capture: " + detail_;
    case Kind::Recognition:
      return "text recognition: " + detail_;
  }
  return detail_;
}

std::optional<std::string> pick(std::string_view tag) {
  for (auto s : kSupported)
    if (same_ignoring_case(s, tag)) return std::string(s);
  const auto wanted = primary_part(tag);
  for (auto s : kSupported)
    if (same_ignoring_case(primary_part(s), wanted)) return std::string(s);
  return std::nullopt;
}

std::optional<std::string> bmp(std::uint64_t width, std::uint64_t height,
                               std::span<const std::uint8_t> rgba) {
  constexpr std::uint64_t kSigned = std::numeric_limits<std::int32_t>::max();
  if (width > kSigned || height > kSigned) return std::nullopt;
  const std::uint64_t pixels = width * height * 4;  // below 2^64: both sides below 2^31
  if (54 + pixels > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::uint64_t row = width * 4;
  const std::uint64_t rows = row == 0 ? 0 : std::min<std::uint64_t>(height, rgba.size() / row);
  std::string out;
  out.reserve(static_cast<std::size_t>(54 + rows * row));
  out += "BM";
  put32(out, static_cast<std::uint32_t>(54 + pixels));
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixels));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  for (std::uint64_t r = rows; r-- > 0;) {
    const std::uint8_t* p = rgba.data() + r * row;
    for (std::uint64_t x = 0; x < width; ++x, p += 4) {
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(0xff);
    }
  }
  return out;
}

std::expected<ScreenReader, Error> ScreenReader::start(
    const ScreenConfig& config, std::function<void(const std::string&)> on_text) {
  auto ocr = Ocr::make(config.language);
  if (!ocr) return std::unexpected(ocr.error());
  // X11 asks no permission to capture the screen.
  auto engine = std::make_shared<Ocr>(std::move(*ocr));
  return start_with(
      config, [engine] { return engine->read_screen(); }, std::move(on_text));
}

std::expected<ScreenReader, Error> ScreenReader::start_with(
    const ScreenConfig& config, Read read, std::function<void(const std::string&)> on_text,
    const base::Clock& clock) {
  ScreenReader reader;
  reader.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto thread =
      base::try_spawn("lumra-screen", "screen text",
                      [stop = reader.stop_, period = config.period, read = std::move(read),
                       on_text = std::move(on_text), &clock](std::stop_token token) {
                        auto stopped = [&] { return stop->load() || token.stop_requested(); };
                        std::string last;
                        while (!stopped()) {
                          const auto t0 = clock.now();
                          if (auto text = read(); text && *text != last) {
                            last = std::move(*text);
                            on_text(last);
                          }
                          while (!stopped()) {
                            const auto left = t0 + period - clock.now();
                            if (left <= base::Duration::zero()) break;
                            clock.sleep_for(std::min<base::Duration>(left, kNap));
                          }
                        }
                      });
  if (!thread)
    return std::unexpected(Error(Error::Kind::Recognition,
                                 "the reading thread cannot start: " + thread.error().message()));
  reader.thread_ = std::move(*thread);
  return reader;
}

ScreenReader::~ScreenReader() {
  if (stop_) stop_->store(true);
}

}  // namespace lumra::screen
