#include "lumra/base/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <mutex>

#include "lumra/base/text.hpp"

namespace lumra::base {

std::string thread_name_cut(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  return std::string(name.substr(0, text::floor_char_boundary(name, kMax)));
}

void name_this_thread(std::string_view name) {
  std::string cut = thread_name_cut(name);
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string exception_message(std::exception_ptr e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

std::string internal_error_text(std::string_view part, std::exception_ptr e) {
  std::string out = "internal error in ";
  out += part;
  out += ": ";
  out += exception_message(e);
  return out;
}

void report_to_stderr(const std::string& text) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace lumra::base
