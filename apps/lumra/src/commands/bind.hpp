#pragma once

// A command's answer and the binding of its named arguments from the page's JSON object.
// A binder reads the keys in the order the command asks for them; the first key that is
// missing or of the wrong type ends the binding, and later keys are not looked at.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::commands {

using Json = base::Json;

// A JSON value, or the rejection: a JSON string (or the rehearsal's refusal object).
using Answer = std::expected<Json, Json>;

inline Answer ok(Json value = nullptr) { return Answer(std::move(value)); }
inline Answer fail(std::string text) { return std::unexpected(Json(std::move(text))); }

// "invalid args `<key>` for command `<name>`: <why>"
std::string bad_args(std::string_view command, std::string_view key, std::string_view why);

class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A required argument: missing, null or of another kind fails the binding.
  template <class T>
  T need(std::string_view key);
  // An optional one: absent or null gives none.
  template <class T>
  std::optional<T> maybe(std::string_view key);
  // The field's JSON as sent, for a feature that reads a record itself.
  Json raw(std::string_view key);

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // The binding error as the page's rejection.
  Answer failure() const { return std::unexpected(Json(*error_)); }

 private:
  const Json* field(std::string_view key) const;
  void missing(std::string_view key);
  void wrong(std::string_view key, std::string_view why);

  std::string_view command_;
  const Json& args_;
  std::optional<std::string> error_;
};

}  // namespace lumra::commands
