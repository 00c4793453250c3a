#include "lumra/asr/recognizer.hpp"

#include <fmt/format.h>

#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

std::string_view debug_text(Speed speed) {
  switch (speed) {
    case Speed::RealTime:
      return "RealTime";
    case Speed::Limited:
      return "Limited";
    case Speed::TooSlow:
      return "TooSlow";
  }
  return "Speed";
}

Error Error::read(std::string path, std::error_code source) {
  return Error(Kind::Read, std::move(path), source.message(), source);
}

Error Error::read(std::string path, std::string source) {
  return Error(Kind::Read, std::move(path), std::move(source), {});
}

Error Error::model(std::string text) { return Error(Kind::Model, {}, std::move(text), {}); }

Error Error::inference(std::string runtime_text) {
  return Error(Kind::Inference, {}, std::move(runtime_text), {});
}

Error Error::plain(std::string text) { return Error(Kind::Message, {}, std::move(text), {}); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::Read:
      return fmt::format("cannot read {}: {}", path_, detail_);
    case Kind::Model:
      return fmt::format("unexpected model: {}", detail_);
    case Kind::Inference:
      return fmt::format("inference failed: {}", detail_);
    case Kind::Message:
      break;
  }
  return detail_;
}

std::string primary_subtag(std::string_view tag) {
  const std::size_t end = tag.find_first_of("-_");
  std::string out(tag.substr(0, end));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::next_char(s, pos);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (text::is_control(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// Common answers.

std::expected<void, Error> Recognizer::check() {
  const std::vector<float> silence(kSampleRate, 0.0f);
  LUMRA_TRY(result, recognize(silence));
  return {};
}

std::expected<std::optional<LanguageGuess>, Error> Recognizer::identify(
    std::span<const float> samples) {
  return identify_among(samples, {});
}

std::expected<std::optional<LanguageGuess>, Error> Recognizer::identify_among(
    std::span<const float>, std::span<const std::string>) {
  return std::optional<LanguageGuess>();
}

void Recognizer::get_ready() {}

std::expected<void, Error> Recognizer::set_language(std::string_view tag) {
  return std::unexpected(Error::model("cannot switch to " + quoted(tag)));
}

Speed Recognizer::speed() const { return Speed::RealTime; }

bool Recognizer::rough_timing() const { return false; }

void Recognizer::set_hints(std::span<const std::string>) {}

void Recognizer::set_context(std::string_view, std::string_view) {}

void Recognizer::forget() {}

bool Recognizer::streams() const { return false; }

void Recognizer::feed(std::uint64_t, std::span<const float>) {}

std::expected<Transcript, Error> Recognizer::recognize_at(std::uint64_t,
                                                          std::span<const float> samples, bool) {
  return recognize(samples);
}

std::optional<std::string> Recognizer::heard_in() { return std::nullopt; }

std::optional<std::uint64_t> Recognizer::ended(std::uint64_t, std::uint64_t) {
  return std::nullopt;
}

void Recognizer::took(std::uint64_t) {}

}  // namespace lumra::asr
