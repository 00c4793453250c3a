#include "lumra/base/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <memory>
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

PanicLocation panic_location(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    return {p.where().file_name(), p.where().line(), p.where().column()};
  } catch (...) {
  }
  return {};
}

namespace {
std::mutex g_hook_mu;
std::shared_ptr<PanicHook> g_hook;
}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  auto next = std::make_shared<PanicHook>(std::move(hook));
  std::lock_guard lk(g_hook_mu);
  std::swap(g_hook, next);
  return next ? std::move(*next) : PanicHook{};
}

void run_panic_hook(std::exception_ptr e) {
  std::shared_ptr<PanicHook> hook;
  {
    std::lock_guard lk(g_hook_mu);
    hook = g_hook;
  }
  if (!hook || !*hook) return;
  try {
    (*hook)(panic_location(e));
  } catch (...) {
  }
}

void report_to_stderr(const std::string& text) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace lumra::base
