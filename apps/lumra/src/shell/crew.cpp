#include "shell/crew.hpp"

#include "lumra/base/thread.hpp"

namespace lumra::shell {

bool Crew::start(std::string name, std::string part, std::function<void(std::stop_token)> body) {
  std::list<One> finished;
  std::lock_guard lk(mu_);
  if (stopped_) return false;
  for (auto it = ones_.begin(); it != ones_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), ones_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn(std::move(name), std::move(part),
                                [body = std::move(body), done](std::stop_token stop) {
                                  struct Mark {
                                    std::atomic<bool>& done;
                                    ~Mark() { done.store(true); }
                                  } mark{*done};
                                  body(stop);
                                });
  if (!thread) return false;
  ones_.push_back({std::move(*thread), std::move(done)});
  return true;
}

void Crew::stop() {
  std::list<One> all;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    all.swap(ones_);
  }
  for (One& o : all) o.thread.request_stop();
  for (One& o : all) {
    if (o.thread.joinable() && o.thread.get_id() != std::this_thread::get_id()) o.thread.join();
    if (o.thread.joinable()) o.thread.detach();
  }
}

int Crew::running() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const One& o : ones_) n += o.done->load() ? 0 : 1;
  return n;
}

}  // namespace lumra::shell
