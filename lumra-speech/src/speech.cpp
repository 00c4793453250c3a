#include "lumra/speech/speech.hpp"

#include <fmt/format.h>

#include "lumra/base/text.hpp"

namespace lumra::speech {

std::string Error::message() const {
  switch (kind_) {
    case Kind::NoVoice:
      return "no installed voice speaks " + detail_;
    case Kind::Device:
      return "output device: " + detail_;
    case Kind::Open:
      return "output device would not open: " + detail_;
    case Kind::Synthesis:
      break;
  }
  return "speech synthesis: " + detail_;
}

std::string primary_subtag(std::string_view tag) {
  std::string out(tag.substr(0, tag.find_first_of("-_")));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_korean(std::string_view tag) { return primary_subtag(tag) == "ko"; }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const char32_t c = base::text::next_char(text, at);
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (base::text::is_control(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out += text.substr(from, at - from);
    }
  }
  return out + "\"";
}

}  // namespace lumra::speech
