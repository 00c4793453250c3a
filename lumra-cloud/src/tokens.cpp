#include "lumra/cloud/tokens.hpp"

namespace lumra::cloud {

Thinking Thinking::from_answer(const base::Json& value) {
  if (value.is_string() && value.get_ref<const std::string&>() == "none") return none();
  if (value.is_object() && value.size() == 1 && value.contains("budget")) {
    const auto& b = value["budget"];
    if (b.is_number_unsigned() && b.get<std::uint64_t>() <= 0xFFFFFFFFull)
      return with_budget(static_cast<std::uint32_t>(b.get<std::uint64_t>()));
    if (b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() >= 0 &&
        b.get<std::int64_t>() <= 0xFFFFFFFFll)
      return with_budget(static_cast<std::uint32_t>(b.get<std::int64_t>()));
  }
  return unspecified();
}

namespace tokens {

Error credential_error(std::string_view text) {
  return Error::request(std::string(kMarker) + ": " + std::string(text));
}

bool is_credential_text(std::string_view text) { return text.find(kMarker) != text.npos; }

}  // namespace tokens
}  // namespace lumra::cloud
