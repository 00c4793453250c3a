#include "context/edit.hpp"

#include "lumra/base/text.hpp"

namespace lumra::context {

GlossaryEdit edit_through(settings::Writer& writer) {
  return [&writer](const GlossaryChange& change) -> std::expected<std::string, std::string> {
    auto done =
        writer.apply_with([&](const settings::Settings& s) -> std::optional<settings::Json> {
          auto text = change(s.glossary);
          if (!text) return std::nullopt;
          return settings::Json{{"glossary", std::move(*text)}};
        });
    if (!done) return std::unexpected(done.error().message());
    return std::move(done->glossary);
  };
}

std::string with_line(std::string_view glossary, std::string_view line) {
  std::string out(base::text::trim_end(glossary));
  if (!out.empty()) out += '\n';
  out += line;
  return out;
}

}  // namespace lumra::context
