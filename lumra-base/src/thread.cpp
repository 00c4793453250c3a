#include "lumra/base/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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

namespace {

// A thread that drops the last hold on its own crew cannot join itself: it is in its
// last steps, and is joined here at the next such hand-over, or when the process ends
// (the end joins until none is left, so one handed over meanwhile is joined too).
// Never destroyed, since a hand-over may come while the process ends.
class Leftovers {
 public:
  void take(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended) {
    std::vector<std::jthread> done;
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < threads_.size();) {
      if (ended_[i]->load()) {
        done.push_back(std::move(threads_[i]));
        threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(i));
        ended_.erase(ended_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    threads_.push_back(std::move(thread));
    ended_.push_back(std::move(ended));
  }
  // Answers whether it joined any. The caller's own thread, if it is one of them, stays
  // for a later join: the process's end, when it runs on such a thread, goes with it.
  bool join_all() {
    std::vector<std::jthread> all;
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    {
      std::lock_guard lk(mu_);
      all.swap(threads_);
      flags.swap(ended_);
    }
    bool joined = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].get_id() == std::this_thread::get_id()) {
        std::lock_guard lk(mu_);
        threads_.push_back(std::move(all[i]));
        ended_.push_back(std::move(flags[i]));
      } else if (all[i].joinable()) {
        all[i].join();
        joined = true;
      }
    }
    return joined;
  }

  // Joins those whose body has ended, other than the caller's own; answers whether any
  // other still runs.
  bool join_ended() {
    std::vector<std::jthread> done;
    bool running = false;
    {
      std::lock_guard lk(mu_);
      for (std::size_t i = 0; i < threads_.size();) {
        if (threads_[i].get_id() != std::this_thread::get_id() && ended_[i]->load()) {
          done.push_back(std::move(threads_[i]));
          threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(i));
          ended_.erase(ended_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          running = running || threads_[i].get_id() != std::this_thread::get_id();
          ++i;
        }
      }
    }
    for (std::jthread& t : done) t.join();
    return running;
  }

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
  std::vector<std::shared_ptr<std::atomic<bool>>> ended_;
};

Leftovers& leftovers() {
  static Leftovers* all = new Leftovers();
  return *all;
}

// Every crew that exists, for the joins at the process's end.
struct Live {
  std::mutex mu;
  std::vector<Crew*> crews;
};

Live& live() {
  static Live* all = new Live();
  return *all;
}

// Registered before the program runs, so that it comes after every other step of the
// process's end.
[[maybe_unused]] const int g_joined_at_exit = std::atexit([] { join_threads_at_end(); });

}  // namespace

void join_ended_threads() {
  std::vector<std::jthread> ended;
  {
    std::lock_guard lk(live().mu);
    for (Crew* crew : live().crews) {
      std::lock_guard ck(crew->mutex_);
      for (auto it = crew->members_.begin(); it != crew->members_.end();) {
        if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
          ended.push_back(std::move(it->thread));
          it = crew->members_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (std::jthread& t : ended) {
    if (t.joinable()) t.join();
  }
  leftovers().join_all();
}

void join_threads_at_end(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  const auto me = std::this_thread::get_id();
  for (;;) {
    std::vector<std::jthread> ended;
    bool running = false;
    {
      std::lock_guard lk(live().mu);
      for (Crew* crew : live().crews) {
        std::lock_guard ck(crew->mutex_);
        for (auto it = crew->members_.begin(); it != crew->members_.end();) {
          if (it->thread.get_id() == me) {
            ++it;
          } else if (it->ended->load()) {
            ended.push_back(std::move(it->thread));
            it = crew->members_.erase(it);
          } else {
            it->thread.request_stop();
            running = true;
            ++it;
          }
        }
      }
    }
    for (std::jthread& t : ended) {
      if (t.joinable()) t.join();
    }
    running = leftovers().join_ended() || running;
    // A thread joined just now may have started another on its way out: one more look.
    if (!running && ended.empty()) return;
    if (std::chrono::steady_clock::now() >= until) return;
    // The end of a thread is seen by its flag alone (nobody else may join it), hence naps.
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::expected<void, Error> run_on_thread(std::string name, std::string part,
                                         std::size_t stack_bytes, std::function<void()> body,
                                         PanicReport report) {
  struct Job {
    std::string name;
    std::string part;
    std::function<void()> body;
    PanicReport report;
  } job{std::move(name), std::move(part), std::move(body), std::move(report)};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(Error(std::strerror(e)));
  int set = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int started = set != 0 ? set
                         : pthread_create(
                               &thread, &attr,
                               [](void* p) -> void* {
                                 auto& j = *static_cast<Job*>(p);
                                 name_this_thread(j.name);
                                 run_guarded(j.part, j.body, j.report);
                                 return nullptr;
                               },
                               &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return std::unexpected(Error(std::strerror(started)));
  pthread_join(thread, nullptr);
  return {};
}

Crew::Crew() {
  std::lock_guard lk(live().mu);
  live().crews.push_back(this);
}

Crew::~Crew() {
  {
    std::lock_guard lk(live().mu);
    auto& crews = live().crews;
    crews.erase(std::find(crews.begin(), crews.end(), this));
  }
  // A member may start another on its way out (an end that hands its last step to a
  // thread of its own): that one is joined too before the crew goes.
  for (;;) {
    join_all();
    std::lock_guard lk(mutex_);
    if (members_.empty()) break;
  }
}

void Crew::join_all() {
  const auto me = std::this_thread::get_id();
  std::vector<Member> members;
  {
    std::lock_guard lk(mutex_);
    members = std::move(members_);
    members_.clear();
    for (const Member& m : members) taken_.push_back(Taken{m.thread.get_id(), m.ended});
    joining_.push_back(me);
  }
  changed_.notify_all();
  for (auto& m : members) m.thread.request_stop();
  for (auto& m : members) {
    const auto id = m.thread.get_id();
    if (id == me) {
      leftovers().take(std::move(m.thread), std::move(m.ended));
      continue;
    }
    if (m.thread.joinable()) m.thread.join();
    {
      std::lock_guard lk(mutex_);
      std::erase_if(taken_, [&](const Taken& t) { return t.id == id; });
    }
    changed_.notify_all();
  }

  // The threads another call took and is still joining. A member's own end is seen only
  // by its flag (nobody joins it here), hence the bounded naps.
  std::unique_lock lk(mutex_);
  const bool member = std::ranges::any_of(taken_, [&](const Taken& t) { return t.id == me; });
  auto waited_for = [&](const Taken& t) {
    if (t.id == me || t.ended->load()) return false;
    return !member || std::ranges::find(joining_, t.id) == joining_.end();
  };
  while (std::ranges::any_of(taken_, waited_for)) {
    changed_.wait_for(lk, std::chrono::milliseconds(10));
  }
  std::erase_if(taken_, [&](const Taken& t) { return t.id != me && t.ended->load(); });
  joining_.erase(std::ranges::find(joining_, me));
  lk.unlock();
  changed_.notify_all();
}

void Crew::request_stop() {
  std::lock_guard lk(mutex_);
  for (auto& m : members_) m.thread.request_stop();
}

std::size_t Crew::running() const {
  std::lock_guard lk(mutex_);
  std::size_t n = 0;
  for (const auto& m : members_) n += m.ended->load() ? 0 : 1;
  return n;
}

void Crew::take_ended(std::vector<Member>& out) {
  std::erase_if(taken_, [](const Taken& t) { return t.ended->load(); });
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
      out.push_back(std::move(*it));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void Crew::adopt(std::jthread thread) {
  if (!thread.joinable()) return;
  std::vector<Member> done;
  std::lock_guard lk(mutex_);
  take_ended(done);
  members_.push_back(Member{std::move(thread), std::make_shared<std::atomic<bool>>(false)});
}

}  // namespace lumra::base
