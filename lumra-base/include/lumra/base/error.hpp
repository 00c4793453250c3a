#pragma once

// The base helpers' error type, and LUMRA_TRY: the one way a function passes another
// call's failure on.
//
//   LUMRA_TRY(bytes, Buffer::read(path));              // return bytes.error() on failure
//   LUMRA_TRY(session, commit(options), inference);    // return inference(session.error())
//   use(*bytes);                                       // bytes is the std::expected itself
//
// The enclosing function returns a std::expected (or anything a std::unexpected converts
// to). The optional third argument maps the error (a function, or any callable name).

#include <expected>
#include <string>
#include <utility>

namespace lumra::base {

// A failure with the user-facing sentence it shows. Modules with richer failures
// define their own error types; this one serves the base helpers.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// Another module's failure as one of this module's, its text unchanged:
//   LUMRA_TRY(out, separator.push(samples), base::passed_on<Error>);
template <class To, class From>
To passed_on(const From& from) {
  return To(from.message());
}

}  // namespace lumra::base

// Declares `name` as the std::expected that `expr` gives; when it holds an error, returns
// that error (passed through `map` when given) from the enclosing function.
#define LUMRA_TRY(name, expr, ...) \
  auto name = (expr);              \
  if (!name) return ::std::unexpected(__VA_ARGS__(::std::move(name).error()))
