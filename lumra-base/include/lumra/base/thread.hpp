#pragma once

// Named threads whose bodies run under a guard: an exception that escapes becomes
// one report ("internal error in {part}: {message}") and the thread ends quietly.

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace lumra::base {

// Linux keeps 15 bytes of a thread name; longer names are cut (never mid-character).
std::string thread_name_cut(std::string_view name);

// Names the calling thread; a failure to do so is ignored.
void name_this_thread(std::string_view name);

// The message of an escaped exception, as the report shows it.
std::string exception_message(std::exception_ptr e);

// "internal error in {part}: {message}"
std::string internal_error_text(std::string_view part, std::exception_ptr e);

using PanicReport = std::function<void(const std::string& text)>;

// Runs `body`; if it throws, the report text is handed to `report` (or returned).
template <class F>
std::optional<std::string> run_guarded(std::string_view part, F&& body,
                                       const PanicReport& report = {}) {
  try {
    std::forward<F>(body)();
    return std::nullopt;
  } catch (...) {
    std::string text = internal_error_text(part, std::current_exception());
    if (report) {
      try {
        report(text);
      } catch (...) {
      }
    }
    return text;
  }
}

// Writes a report to standard error; the default when nobody else listens.
void report_to_stderr(const std::string& text);

// Starts a named thread whose body runs guarded. The body takes the jthread's stop
// token. The returned handle stops and joins on destruction.
std::jthread spawn(std::string name, std::string part, std::function<void(std::stop_token)> body,
                   PanicReport report = report_to_stderr);

}  // namespace lumra::base
