#pragma once

// Named threads whose bodies run under a guard: an exception that escapes becomes
// one report ("internal error in {part}: {message}") and the thread ends quietly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/base/error.hpp"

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

// Where a failure was raised: known for a Panic, "" and 0 otherwise.
struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// An internal error that carries the place it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& what,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(what), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

PanicLocation panic_location(std::exception_ptr e);

// The process's hook for escaped exceptions: every guard runs it before its report.
using PanicHook = std::function<void(const PanicLocation& where)>;
// Puts `hook` in place and answers the one it replaced (which it should call on).
PanicHook set_panic_hook(PanicHook hook);
// Runs the hook for `e`; a hook that throws is ignored.
void run_panic_hook(std::exception_ptr e);

// Runs `body`; if it throws, the report text is handed to `report` (or returned).
template <class F>
std::optional<std::string> run_guarded(std::string_view part, F&& body,
                                       const PanicReport& report = {}) {
  try {
    std::forward<F>(body)();
    return std::nullopt;
  } catch (...) {
    run_panic_hook(std::current_exception());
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

// Starts a named thread whose body runs guarded. The body (which may be move-only)
// takes the jthread's stop token. The returned handle stops and joins on destruction.
// Throws std::system_error when the system cannot start a thread.
template <class F>
std::jthread spawn(std::string name, std::string part, F body,
                   PanicReport report = report_to_stderr) {
  return std::jthread([name = std::move(name), part = std::move(part), body = std::move(body),
                       report = std::move(report)](std::stop_token stop) mutable {
    name_this_thread(name);
    run_guarded(
        part, [&] { body(stop); }, report);
  });
}

// `spawn` for callers that need a failure to start as a value: the system's text.
template <class F>
[[nodiscard]] std::expected<std::jthread, Error> try_spawn(std::string name, std::string part,
                                                           F body,
                                                           PanicReport report = report_to_stderr) {
  try {
    return spawn(std::move(name), std::move(part), std::move(body), std::move(report));
  } catch (const std::system_error& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Runs `body` guarded on a named thread with a stack of `stack_bytes` and waits for it:
// for work that needs more stack than a thread is given by default (which follows the
// user's stack limit). The error when the system cannot start the thread.
[[nodiscard]] std::expected<void, Error> run_on_thread(std::string name, std::string part,
                                                       std::size_t stack_bytes,
                                                       std::function<void()> body,
                                                       PanicReport report = report_to_stderr);

// Joins every thread of a crew whose body has ended (each in its last steps) and every
// thread that ended its own crew.
void join_ended_threads();

// How long the process's end waits for its threads.
inline constexpr std::chrono::seconds kThreadsEndBound{5};

// The process's end: asks every thread of every crew to stop, as the crew's own end
// would, and joins each one, and those that ended their own crew, as it ends; `bound`
// in all, so that a thread that never ends does not hold the exit up for ever (it is
// left running). A process that ends through exit does it on its way; one that ends at
// once does it first, so that no thread it made outlives it.
void join_threads_at_end(std::chrono::milliseconds bound = kThreadsEndBound);

// The threads of one owner that outlive the call which starts them, but not the owner:
// destroying the crew asks every one to stop and joins it. Threads that have ended are
// joined at the next start, so a long-lived owner holds no more than are running.
class Crew {
 public:
  Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // Starts a named, guarded thread as `try_spawn` does; the body takes the stop token
  // that the crew's end raises. The thread is a member before it runs, so an end that
  // its body brings about still finds and joins it.
  template <class F>
  [[nodiscard]] std::expected<void, Error> start(std::string name, std::string part, F body,
                                                 PanicReport report = report_to_stderr) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::vector<Member> done;  // joined once the lock is let go
    std::lock_guard lk(mutex_);
    auto started = try_spawn(
        std::move(name), std::move(part),
        [body = std::move(body), ended](std::stop_token stop) mutable {
          struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag.store(true); }
          } mark{*ended};
          body(stop);
        },
        std::move(report));
    if (!started) return std::unexpected(std::move(started).error());
    take_ended(done);
    members_.push_back(Member{std::move(*started), std::move(ended)});
    return {};
  }

  // Keeps a thread started elsewhere (one told to stop, whose end nobody waits for): it
  // is asked to stop and joined with the rest at the crew's end.
  void adopt(std::jthread thread);

  // Asks every running thread to stop; none is waited for.
  void request_stop();
  // Asks every thread to stop and joins it; the crew takes new threads after. A member
  // that calls it is left to be joined after its end, as at the crew's end. A call while
  // another is joining also waits for the threads that one took, except, for a member,
  // those that are themselves inside this call (they may be waiting for it).
  void join_all();
  // How many threads have not ended yet.
  std::size_t running() const;

 private:
  struct Member {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Moves the members whose body has ended (other than the caller) into `out`; the
  // caller holds mutex_.
  void take_ended(std::vector<Member>& out);

  friend void join_ended_threads();
  friend void join_threads_at_end(std::chrono::milliseconds bound);

  struct Taken {
    std::thread::id id;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  mutable std::mutex mutex_;
  std::vector<Member> members_;           // guarded by mutex_
  std::vector<Taken> taken_;              // guarded by mutex_: taken by a join_all, not yet joined
  std::vector<std::thread::id> joining_;  // guarded by mutex_: the threads inside join_all
  std::condition_variable changed_;       // taken_ or joining_ changed
};

}  // namespace lumra::base
