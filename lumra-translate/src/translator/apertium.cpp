#include "lumra/translate/translator/apertium.hpp"

#include <fmt/format.h>

#include "child.hpp"
#include "lumra/base/text.hpp"

namespace lumra::translate::translator {
namespace {

// Apertium's names of the directions it is installed with here.
std::string_view mode(Languages languages) {
  if (languages == Languages{"en", "es"}) return "eng-spa";
  if (languages == Languages{"es", "en"}) return "spa-eng";
  return {};
}

}  // namespace

Apertium::Apertium(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

bool Apertium::covers(Languages languages) const { return !mode(languages).empty(); }

std::expected<std::string, Error> Apertium::translate(std::string_view text, Languages languages) {
  const std::string_view direction = mode(languages);
  if (direction.empty()) {
    return std::unexpected(Error::request(
        fmt::format("no system translator for {}-{}", languages.source, languages.target)));
  }
  // "-u": unknown words (names, markers) come back as they are, without a mark.
  const std::vector<std::string> argv = {program_, "-u", std::string(direction)};
  auto ran = child::run(argv, text, limit_);
  if (!ran) {
    if (ran.error().failure == child::Failure::Timeout) {
      return std::unexpected(Error::request(
          fmt::format("timeout after {} s", std::chrono::duration<double>(limit_).count())));
    }
    return std::unexpected(
        Error::request("the system translator could not run: " + ran.error().message));
  }
  if (ran->exit_code != 0) {
    const std::string_view err = base::text::trim(ran->err);
    return std::unexpected(
        Error::request(fmt::format("the system translator failed ({}): {}", ran->exit_code,
                                   base::text::make_valid_utf8(err.substr(0, err.find('\n'))))));
  }
  return base::text::make_valid_utf8(base::text::trim(ran->out));
}

}  // namespace lumra::translate::translator
