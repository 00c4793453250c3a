#include "lumra/engine/core/one_whisper.hpp"

#include <fmt/format.h>

namespace lumra::engine::core::one_whisper {

namespace {
std::atomic<std::uint64_t> handles{1};
}

std::uint64_t next_number() { return handles.fetch_add(1); }

bool pool_match(const kept::Key& a, const kept::Key& b) {
  return kept::same_folder(a.folder, b.folder) && a.accelerator == b.accelerator;
}

Loading& Loading::operator=(Loading&& other) noexcept {
  if (this != &other) {
    if (pool_) pool_->withdraw(number_);
    pool_ = std::exchange(other.pool_, nullptr);
    number_ = other.number_;
  }
  return *this;
}

Loading::~Loading() {
  if (pool_) pool_->withdraw(number_);
}

void Pool::withdraw(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    if (loading_ && loading_->first == number) loading_.reset();
  }
  changed_.notify_all();
}

TakeOrLoad Pool::take_or_load(const kept::Key& key, std::chrono::nanoseconds wait) {
  if (!runtime::is_gpu(key.accelerator)) return Load{};
  auto deadline = clock_->now() + wait;
  std::unique_lock lock(mutex_);
  while (true) {
    if (have_ && pool_match(have_->first, key)) {
      if (auto shared = have_->second.lock()) {
        lock.unlock();
        return Taken{std::make_unique<Handle>(std::move(shared), key.language)};
      }
    }
    if (!(loading_ && pool_match(loading_->second, key))) break;
    if (clock_->now() >= deadline) return Load{};
    // Wakes on a change or at the deadline; the loop looks again either way.
    auto seen = loading_->first;
    clock_->wait_until(lock, changed_, deadline, [&] {
      return !loading_ || loading_->first != seen ||
             (have_ && !have_->second.expired() && pool_match(have_->first, key));
    });
  }
  bool alive = have_ && !have_->second.expired();
  if (!alive && !loading_) {
    std::uint64_t number = next_number();
    loading_.emplace(number, key);
    return Load{Loading(this, number)};
  }
  return Load{};
}

RecognizerBox Pool::offer(const kept::Key& key, RecognizerBox recognizer) {
  if (!runtime::is_gpu(key.accelerator)) return recognizer;
  RecognizerBox handle;
  {
    std::lock_guard lock(mutex_);
    if (have_ && !have_->second.expired()) return recognizer;
    auto shared = std::make_shared<Shared>();
    shared->recognizer = std::move(recognizer);
    handle = std::make_unique<Handle>(shared, key.language);
    have_.emplace(key, shared);
  }
  changed_.notify_all();
  return handle;
}

bool Pool::has_or_loads(const kept::Key& key) const {
  std::lock_guard lock(mutex_);
  return (have_ && pool_match(have_->first, key) && !have_->second.expired()) ||
         (loading_ && pool_match(loading_->second, key)) ||
         (expected_ && pool_match(expected_->second, key));
}

std::optional<std::uint64_t> Pool::expect(const kept::Key& key) {
  if (!runtime::is_gpu(key.accelerator)) return std::nullopt;
  std::uint64_t number = next_number();
  std::lock_guard lock(mutex_);
  expected_.emplace(number, key);
  return number;
}

void Pool::unexpect(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (expected_ && expected_->first == number) expected_.reset();
}

Handle::Handle(std::shared_ptr<Shared> shared, std::string language)
    : shared_(std::move(shared)), language_(std::move(language)), id_(next_number()) {
  std::lock_guard lock(shared_->mutex);
  speed_ = shared_->recognizer->speed();
  rough_timing_ = shared_->recognizer->rough_timing();
  repeats_ = shared_->recognizer->repeats();
}

std::string Handle::debug_text() const {
  return fmt::format("Handle {{ id: {}, language: {}, .. }}", id_, asr::quoted(language_));
}

void Handle::switch_in() const {
  if (shared_->last == id_) return;
  auto& r = *shared_->recognizer;
  (void)r.set_language(language_);
  r.set_hints(hints_);
  r.set_context(context_.first, context_.second);
  shared_->last = id_;
}

asr::Lease Handle::lend() const {
  std::unique_lock lock(shared_->mutex);
  switch_in();
  return asr::Lease(*shared_->recognizer, std::move(lock));
}

std::expected<void, asr::Error> Handle::set_language(std::string_view tag) {
  auto answer = lend()->set_language(tag);
  if (answer) language_ = std::string(tag);
  return answer;
}

void Handle::set_hints(std::span<const std::string> hints) {
  hints_.assign(hints.begin(), hints.end());
  lend()->set_hints(hints_);
}

void Handle::set_context(std::string_view language, std::string_view text) {
  context_ = {std::string(language), std::string(text)};
  lend()->set_context(language, text);
}

void Handle::forget() {
  hints_.clear();
  context_ = {};
  std::lock_guard lock(shared_->mutex);
  shared_->recognizer->forget();
  shared_->last = 0;
}

std::expected<asr::Transcript, asr::Error> Handle::recognize_at(std::uint64_t position,
                                                                std::span<const float> samples,
                                                                bool partial) {
  return lend()->recognize_at(position, samples, partial);
}

}  // namespace lumra::engine::core::one_whisper
