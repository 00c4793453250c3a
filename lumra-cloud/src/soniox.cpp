#include "lumra/cloud/soniox.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "lumra/base/error.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::cloud::soniox {

namespace {

using base::Json;
namespace text = base::text;

constexpr Position kSamplesPerMs = 16;

Position ms_to_samples(std::uint64_t ms) {
  return ms > std::numeric_limits<Position>::max() / kSamplesPerMs
             ? std::numeric_limits<Position>::max()
             : ms * kSamplesPerMs;
}

bool is_letter_or_digit(char32_t c) {
  return (c < 128 && std::isalnum(static_cast<int>(c))) || text::is_alphanumeric(c);
}

bool has_letter_or_digit(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (is_letter_or_digit(text::next_char(s, pos))) return true;
  return false;
}

char32_t first_char(std::string_view s) {
  std::size_t pos = 0;
  return s.empty() ? 0 : text::next_char(s, pos);
}

bool full_width_end(std::string_view s) {
  std::string_view t = text::trim_end(s);
  return t.ends_with("。") || t.ends_with("！") || t.ends_with("？");
}

bool ascii_end(std::string_view s) {
  std::string_view t = text::trim(s);
  return (t.ends_with('.') || t.ends_with('!') || t.ends_with('?')) && !has_letter_or_digit(t);
}

bool one_of(const std::string& w, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (w == x) return true;
  return false;
}

Error failure(std::string text) { return Error::request(std::move(text)); }

std::optional<std::uint64_t> unsigned_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

// ---- the sentence rules -------------------------------------------------------

bool State::after_abbreviation(std::size_t i) const {
  if (i == 0 || i >= finals.size() || text::trim(finals[i].text) != ".") return false;
  std::string w = text::lower(text::trim(finals[i - 1].text));
  bool abbreviation = one_of(w, {"mr", "ms", "dr", "sr", "jr", "st", "vs", "mt", "mrs", "prof"});
  if (!abbreviation && text::char_count(w) == 1 && text::is_alphabetic(first_char(w)) && i >= 2 &&
      text::trim(finals[i - 2].text) == ".")
    abbreviation = true;
  if (!abbreviation || i + 1 >= finals.size()) return abbreviation;
  const std::string& next = finals[i + 1].text;
  if (next.empty() || !text::is_white_space(first_char(next))) return true;
  std::string_view trimmed = text::trim(next);
  char32_t c = first_char(trimmed);
  bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_uppercase(c));
  if (upper && one_of(text::lower(trimmed), {"i",    "we",   "it",   "he",   "so",   "if",   "my",
                                             "in",   "the",  "she",  "you",  "but",  "and",  "our",
                                             "they", "this", "that", "then", "when", "there"}))
    return false;
  return true;
}

std::optional<Position> State::sentence_end(Position from, Position to) const {
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const Piece& p = finals[i];
    if (!p.span) continue;
    bool full = full_width_end(p.text);
    if (!full && !ascii_end(p.text)) continue;
    const Piece* next = i + 1 < finals.size() ? &finals[i + 1]
                        : partial.empty()     ? nullptr
                                              : &partial.front();
    if (next) {
      if (next->text.empty()) continue;
      if (!full && !text::is_white_space(first_char(next->text))) continue;
      std::string_view rest = text::trim_start(next->text);
      if (rest.empty() || !is_letter_or_digit(first_char(rest))) continue;
    }
    if (after_abbreviation(i)) continue;
    Position e = p.span->second;
    if (!(from < e && e <= to)) continue;
    if (e <= forced_to) continue;
    return e;
  }
  return std::nullopt;
}

// ---- wire pieces -------------------------------------------------------------

Json start_message(const std::string& model, const std::vector<std::string>& hints,
                   std::optional<std::chrono::milliseconds> endpoint_delay) {
  Json m = {{"model", model},
            {"audio_format", "pcm_s16le"},
            {"sample_rate", 16000},
            {"num_channels", 1},
            {"enable_language_identification", true}};
  Json kept = Json::array();
  std::vector<std::string> seen;
  for (const auto& h : hints) {
    std::string t(text::trim(h));
    if (t.empty() || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    kept.push_back(t);
  }
  if (!kept.empty()) m["language_hints"] = std::move(kept);
  if (endpoint_delay) {
    m["enable_endpoint_detection"] = true;
    m["max_endpoint_delay_ms"] = std::clamp<std::int64_t>(endpoint_delay->count(), 500, 3000);
  }
  return m;
}

std::string pcm16(std::span<const float> samples) {
  std::string out;
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    // NaN would make the conversion to an integer undefined.
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    auto v = static_cast<std::int16_t>(x * 32767.0f);
    auto u = static_cast<std::uint16_t>(v);
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

// ---- the worker --------------------------------------------------------------

Worker::Worker(RealtimeConfig config, std::shared_ptr<tokens::Tokens> tokens,
               std::shared_ptr<Shared> shared, OnStatus on_status, const base::Clock& clock)
    : config_(std::move(config)),
      tokens_(std::move(tokens)),
      shared_(std::move(shared)),
      on_status_(std::move(on_status)),
      clock_(&clock),
      next_open_(clock.now()),
      next_renew_(clock.now()),
      backoff_(config_.first_backoff),
      last_sent_(clock.now()) {}

Position Worker::position_of(std::uint64_t ms) const {
  Position x = ms_to_samples(ms);
  if (timeline_.empty()) return x;
  const auto* entry = &timeline_.front();
  for (const auto& e : timeline_)
    if (e.first <= x) entry = &e;
  return base::sat_add(entry->second, x >= entry->first ? x - entry->first : 0);
}

std::expected<stream::Session, Error> Worker::open() {
  LUMRA_TRY(grant, tokens_->grant());
  LUMRA_TRY(session,
            stream::Session::connect(config_.url, config_.connect_timeout, "Bearer " + grant->token,
                                     *grant, config_.ca_pem, *clock_, &shared_->stop));
  LUMRA_TRY(sent, session->send(
                      start_message(grant->model, config_.language_hints, config_.endpoint_delay)));
  return std::move(*session);
}

void Worker::started(stream::Session session) {
  if (session_) {
    (void)session_->send_raw("", true);
    session_->close();
  }
  session_ = std::move(session);
  base::Instant now = clock_->now();
  backoff_ = config_.first_backoff;
  next_renew_ = now;
  timeline_.clear();
  streamed_ = 0;
  asked_.clear();
  last_finalize_.reset();
  last_sent_ = now;
  heard_to_ = 0;
  {
    std::lock_guard lk(shared_->mu);
    State& s = shared_->state;
    ++s.session;
    s.since.reset();
    s.finals.clear();
    s.partial.clear();
    s.endpoints.clear();
    finalized_to_ = std::max(s.sent, s.finalize_to);
  }
  shared_->changed.notify_all();
}

void Worker::failed(const Error& error) {
  if (session_) session_->close();
  session_.reset();
  pending_.clear();
  asked_.clear();
  {
    std::lock_guard lk(shared_->mu);
    State& s = shared_->state;
    s.since.reset();
    s.finals.clear();
    s.partial.clear();
    s.endpoints.clear();
  }
  shared_->changed.notify_all();
  next_open_ = clock_->now() + backoff_;
  backoff_ = std::min<base::Duration>(backoff_ * 2, config_.max_backoff);
  // A send the stop cut short is the end of the stream, not a failure to tell.
  if (!shared_->stop.load()) tell({Status::Kind::Failed, error.message()});
}

void Worker::send() {
  if (pending_.empty()) return;
  if (!session_) {
    pending_.clear();
    return;
  }
  auto result = session_->send_raw(pcm16(pending_), false);
  if (timeline_.empty() ||
      timeline_.back().second + (streamed_ - timeline_.back().first) != pending_at_)
    timeline_.emplace_back(streamed_, pending_at_);
  Position first = pending_at_;
  streamed_ += pending_.size();
  pending_at_ += pending_.size();
  pending_.clear();
  if (!result) {
    failed(result.error());
    return;
  }
  last_sent_ = clock_->now();
  {
    std::lock_guard lk(shared_->mu);
    State& s = shared_->state;
    if (!s.since) s.since = first;
    s.sent = pending_at_;
  }
  shared_->changed.notify_all();
  tell({Status::Kind::Streaming, {}});
}

void Worker::tell(Status status) {
  bool changed = !told_ || told_->kind != status.kind;
  told_ = status;
  if (changed && on_status_) on_status_(status);
}

void Worker::answer(const Json& value) {
  if (!value.is_object()) return;
  if (auto code = value.find("error_code"); code != value.end()) {
    std::string type;
    if (auto t = value.find("error_type"); t != value.end() && t->is_string())
      type = std::string(text::cut_chars(t->get_ref<const std::string&>(), 60));
    failed(failure("soniox: error " + base::dump_json(*code) + " " + type));
    return;
  }
  if (auto f = value.find("finished"); f != value.end() && f->is_boolean() && f->get<bool>()) {
    failed(failure("soniox: the stream finished"));
    return;
  }
  words(value);
}

void Worker::words(const Json& value) {
  std::vector<Piece> finals, partial;
  std::vector<Position> ends;
  bool fin = false;
  if (auto toks = value.find("tokens"); toks != value.end() && toks->is_array()) {
    for (const Json& tok : *toks) {
      if (!tok.is_object()) continue;
      auto t = tok.find("text");
      if (t == tok.end() || !t->is_string()) continue;
      const std::string& word = t->get_ref<const std::string&>();
      if (word == "<fin>") {
        fin = true;
        continue;
      }
      if (word == "<end>") {
        ends.push_back(heard_to_);
        continue;
      }
      if (word.empty()) continue;
      auto start_ms = unsigned_of(tok, "start_ms");
      auto end_ms = unsigned_of(tok, "end_ms");
      if (!start_ms || !end_ms) continue;
      Piece p;
      p.text = word;
      Position start = position_of(*start_ms);
      Position end = position_of(std::max(*start_ms, *end_ms));
      p.span = {start, end};
      p.at = end;
      if (auto lang = tok.find("language"); lang != tok.end() && lang->is_string())
        p.language = lang->get<std::string>();
      auto is_final = tok.find("is_final");
      if (is_final != tok.end() && is_final->is_boolean() && is_final->get<bool>()) {
        heard_to_ = std::max(heard_to_, end);
        finals.push_back(std::move(p));
      } else {
        partial.push_back(std::move(p));
      }
    }
  }
  std::vector<Position> marks;
  if (auto ms = unsigned_of(value, "final_audio_proc_ms")) marks.push_back(position_of(*ms));
  if (fin && !asked_.empty()) {
    marks.push_back(asked_.front());
    asked_.pop_front();
  }
  {
    std::lock_guard lk(shared_->mu);
    State& s = shared_->state;
    for (auto& p : finals)
      if (p.key() >= s.taken_to) s.finals.push_back(std::move(p));
    s.partial = std::move(partial);
    for (Position e : ends)
      if (e > s.taken_to && (s.endpoints.empty() || s.endpoints.back() < e))
        s.endpoints.push_back(e);
    for (Position m : marks) s.final_to = std::max(s.final_to, m);
  }
  shared_->changed.notify_all();
}

void Worker::run(base::Receiver<Audio>& audio) {
  const Position chunk_samples = static_cast<Position>(config_.chunk.count()) * kSamplesPerMs;
  while (!shared_->stop.load()) {
    base::Instant now = clock_->now();
    if (!session_ && now >= next_open_) {
      auto s = open();
      if (s)
        started(std::move(*s));
      else
        failed(s.error());
    }
    if (session_) {
      now = clock_->now();
      if (now >= session_->deadline()) {
        failed(failure("soniox: the stream's time ended"));
      } else if (now + config_.refresh_before >= session_->deadline() && now >= next_renew_) {
        auto s = open();
        if (s) {
          started(std::move(*s));
        } else {
          next_renew_ = now + backoff_;
          backoff_ = std::min<base::Duration>(backoff_ * 2, config_.max_backoff);
        }
      }
    }

    auto first = audio.recv_timeout(20ms, *clock_);
    if (!first && first.error() == base::RecvFailure::Disconnected) break;
    std::deque<Audio> chunks;
    if (first) chunks.push_back(std::move(*first));
    for (auto& more : audio.drain()) chunks.push_back(std::move(more));
    for (auto& [at, samples] : chunks) {
      if (!session_) continue;
      if (at != pending_at_ + pending_.size()) {
        send();
        pending_at_ = at;
      }
      pending_.insert(pending_.end(), samples.begin(), samples.end());
    }

    if (!pending_.empty()) {
      Position finalize_to;
      {
        std::lock_guard lk(shared_->mu);
        finalize_to = shared_->state.finalize_to;
      }
      if (finalize_to > pending_at_ || pending_.size() >= chunk_samples) send();
    }

    now = clock_->now();
    if (session_) {
      bool ask = false;
      Position sent = 0;
      {
        std::lock_guard lk(shared_->mu);
        const State& s = shared_->state;
        sent = s.sent;
        ask = s.sent >= s.finalize_to && s.final_to < s.finalize_to &&
              finalized_to_ < s.finalize_to &&
              (!last_finalize_ || now - *last_finalize_ >= config_.finalize_gap);
      }
      if (ask) {
        if (auto r = session_->send({{"type", "finalize"}}); r) {
          finalized_to_ = sent;
          {
            std::lock_guard lk(shared_->mu);
            shared_->state.forced_to = std::max(shared_->state.forced_to, sent);
          }
          asked_.push_back(sent);
          last_finalize_ = now;
          last_sent_ = now;
        } else {
          failed(r.error());
        }
      }
    }
    if (session_ && now - last_sent_ >= config_.keepalive_every) {
      if (auto r = session_->send({{"type", "keepalive"}}); r)
        last_sent_ = now;
      else
        failed(r.error());
    }
    while (session_) {
      auto m = session_->next(clock_->now() + 1ms);
      if (!m) {
        failed(m.error());
        break;
      }
      if (!*m) break;
      answer(**m);
    }
  }
  if (session_) {
    (void)session_->send_raw("", true);
    session_->close();
    session_.reset();
  }
  {
    std::lock_guard lk(shared_->mu);
    shared_->state.since.reset();
  }
  shared_->changed.notify_all();
}

// ---- the handle --------------------------------------------------------------

std::unique_ptr<Realtime> Realtime::start(RealtimeConfig config,
                                          std::shared_ptr<tokens::Tokens> tokens,
                                          OnStatus on_status) {
  std::unique_ptr<Realtime> handle(new Realtime());
  auto [tx, rx] = base::unbounded<Audio>();
  handle->audio_ = std::move(tx);
  handle->shared_ = std::make_shared<Shared>();
  handle->longest_wait_ = config.longest_wait;
  handle->lead_ = config.lead;
  auto body = [config = std::move(config), tokens = std::move(tokens), shared = handle->shared_,
               on_status = std::move(on_status),
               receiver = std::move(rx)](std::stop_token) mutable {
    Worker worker(std::move(config), std::move(tokens), shared, std::move(on_status));
    worker.run(receiver);
  };
  // Without a worker the stream never streams.
  if (auto thread =
          base::try_spawn("lumra-boost-recognition", "realtime recognition", std::move(body)))
    handle->worker_.emplace(std::move(*thread));
  return handle;
}

Realtime::~Realtime() {
  if (shared_) shared_->stop.store(true);
  audio_ = base::Sender<Audio>();
  if (worker_ && worker_->joinable()) worker_->join();
}

void Realtime::feed(Position at, std::span<const float> samples) {
  (void)audio_.send({at, std::vector<float>(samples.begin(), samples.end())});
}

std::optional<std::vector<Piece>> Realtime::heard(Position from, Position to, bool wait) {
  std::unique_lock lk(shared_->mu);
  State& s = shared_->state;
  if (!s.since || from < *s.since) return std::nullopt;
  Position lead = static_cast<Position>(lead_.count()) * kSamplesPerMs;
  Position low = from > lead ? from - lead : 0;
  auto drop_old = [&] { std::erase_if(s.finals, [&](const Piece& p) { return p.key() < low; }); };
  if (!wait) {
    drop_old();
    std::vector<Piece> out;
    Position floor = std::max(low, s.taken_to);
    for (const auto& p : s.finals)
      if (p.key() >= floor) out.push_back(p);
    for (const auto& p : s.partial)
      if (p.key() >= floor) out.push_back(p);
    return out;
  }
  s.finalize_to = std::max(s.finalize_to, to);
  std::uint64_t session = s.session;
  auto deadline = std::chrono::steady_clock::now() + longest_wait_;
  while (s.final_to < to) {
    if (s.session != session || !s.since) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    shared_->changed.wait_for(lk,
                              std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms));
  }
  if (s.session != session || !s.since) return std::nullopt;
  drop_old();
  std::vector<Piece> out;
  while (!s.finals.empty() && s.finals.front().key() < to) {
    out.push_back(std::move(s.finals.front()));
    s.finals.pop_front();
  }
  if (s.final_to < to) {
    Position floor = std::max(low, s.taken_to);
    for (const auto& p : s.partial)
      if (p.key() >= floor && p.key() < to) out.push_back(p);
  }
  s.taken_to = std::max(s.taken_to, to);
  return out;
}

bool Realtime::streaming() {
  std::lock_guard lk(shared_->mu);
  return shared_->state.since.has_value();
}

void Realtime::forget() {
  std::lock_guard lk(shared_->mu);
  State& s = shared_->state;
  s.finals.clear();
  s.partial.clear();
  s.endpoints.clear();
}

std::optional<Position> Realtime::ended(Position from, Position to) {
  std::lock_guard lk(shared_->mu);
  State& s = shared_->state;
  if (!s.since) return std::nullopt;
  while (!s.endpoints.empty() && s.endpoints.front() <= from) s.endpoints.pop_front();
  std::optional<Position> endpoint;
  for (Position e : s.endpoints)
    if (e <= to) endpoint = e;
  std::optional<Position> sentence = s.sentence_end(from, to);
  if (endpoint && sentence) return std::min(*endpoint, *sentence);
  return endpoint ? endpoint : sentence;
}

void Realtime::took(Position at) {
  std::lock_guard lk(shared_->mu);
  State& s = shared_->state;
  s.taken_to = std::max(s.taken_to, at);
  std::erase_if(s.finals, [&](const Piece& p) { return p.key() < at; });
  std::erase_if(s.partial, [&](const Piece& p) { return p.key() < at; });
  while (!s.endpoints.empty() && s.endpoints.front() <= at) s.endpoints.pop_front();
}

}  // namespace lumra::cloud::soniox
