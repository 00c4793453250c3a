#include "lumra/asr/realtime.hpp"

#include <fmt/format.h>

#include <utility>

#include "lumra/base/error.hpp"
#include "lumra/platform/net/ws.hpp"

namespace lumra::asr::realtime {

using Clock = std::chrono::steady_clock;

namespace {

Error failed(std::string_view text) { return Error::plain(fmt::format("realtime: {}", text)); }

template <class T>
bool read_string(const base::Json& doc, const char* name, std::optional<T>& out) {
  const auto it = doc.find(name);
  if (it == doc.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<Event> parse_event(std::string_view text) {
  auto doc = base::parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Event e;
  std::optional<std::string> type;
  if (!read_string(*doc, "type", type) || !read_string(*doc, "delta", e.delta) ||
      !read_string(*doc, "transcript", e.transcript) || !read_string(*doc, "message", e.message)) {
    return std::nullopt;
  }
  e.type = type.value_or("");
  if (const auto words = doc->find("words"); words != doc->end()) {
    if (!words->is_array()) return std::nullopt;
    std::vector<server::Word> list;
    for (const auto& w : *words) {
      auto word = server::word_of(w);
      if (!word) return std::nullopt;
      list.push_back(std::move(*word));
    }
    e.words = std::move(list);
  }
  return e;
}

std::string session_update(std::string_view subtag) {
  base::Json session = {
      {"language", std::string(subtag)}, {"sample_rate", 16000}, {"word_timestamps", true}};
  return base::dump_json(base::Json{{"session", session}, {"type", "session.update"}});
}

// --- the connection ----------------------------------------------------------------------

struct Session::Connection {
  std::unique_ptr<platform::net::ws::Conn> ws;
};

Session::Session(std::unique_ptr<Connection> connection, std::string language,
                 std::uint64_t position)
    : connection_(std::move(connection)),
      language_(std::move(language)),
      start_(position),
      end_(position) {}

Session::~Session() { close(); }

std::expected<std::unique_ptr<Session>, Error> Session::open(std::uint16_t port,
                                                             std::string_view key,
                                                             std::string_view subtag,
                                                             std::uint64_t position) {
  namespace ws = platform::net::ws;
  const std::string authorization = "Bearer " + std::string(key);
  for (const char c : authorization) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return std::unexpected(failed("unusable key"));
  }
  ws::Options options;
  options.connect = kConnectLimit;
  options.handshake = kReadLimit;
  options.headers = {{"Authorization", authorization}};
  auto conn = ws::Conn::open(
      fmt::format("ws://127.0.0.1:{}/v1/audio/transcriptions/realtime", port), options);
  if (!conn) {
    if (conn.error().kind == ws::ConnectError::Kind::Interrupted) {
      return std::unexpected(failed("the handshake did not finish"));
    }
    return std::unexpected(failed(conn.error().text));
  }
  auto c = std::make_unique<Connection>(std::move(*conn));
  return std::unique_ptr<Session>(new Session(std::move(c), std::string(subtag), position));
}

std::expected<void, Error> Session::send(std::string_view text) {
  auto sent = connection_->ws->write(text, true, Clock::now() + kWriteLimit);
  if (!sent) return std::unexpected(failed(sent.error()));
  return {};
}

std::expected<void, Error> Session::send_audio(std::span<const float> samples) {
  const std::string bytes = server::pcm16(samples);
  auto sent = connection_->ws->write(bytes, false, Clock::now() + kWriteLimit);
  if (!sent) return std::unexpected(failed(sent.error()));
  return {};
}

std::expected<std::optional<Event>, Error> Session::next(Clock::time_point deadline) {
  using Kind = platform::net::ws::Read::Kind;
  while (true) {
    const auto r = connection_->ws->read(deadline);
    switch (r.kind) {
      case Kind::TimedOut:
        return std::nullopt;
      case Kind::Closed:
      case Kind::CloseFrame:
        return std::unexpected(failed("the stream closed"));
      case Kind::Failed:
        return std::unexpected(failed(r.error));
      case Kind::Message:
        break;
    }
    if (!r.text) continue;
    if (auto event = parse_event(r.data)) return event;
  }
}

std::expected<void, Error> Session::heard(const Event& event) {
  if (event.type == "error") {
    return std::unexpected(failed(event.message.value_or("server error")));
  }
  if (event.type.ends_with("transcription.delta") && event.delta) text_ += *event.delta;
  return {};
}

void Session::close() {
  if (!connection_) return;
  // Long enough to write the frame out on loopback, not to wait for the answer.
  connection_->ws->close(std::chrono::milliseconds(5));
  connection_.reset();
}

// --- the stream state ----------------------------------------------------------------------

Realtime::Realtime(std::string key, std::uint16_t port, std::chrono::milliseconds final_wait)
    : key_(std::move(key)), port_(port), final_wait_(final_wait) {}

Realtime::~Realtime() = default;

void Realtime::feed(std::uint64_t position, std::span<const float> samples) {
  if (fed_start_ + fed_.size() != position) {
    fed_.clear();
    fed_start_ = position;
  }
  fed_.insert(fed_.end(), samples.begin(), samples.end());
  if (fed_.size() > kKeptSamples) {
    const std::size_t dropped = fed_.size() - kKeptSamples;
    fed_.erase(fed_.begin(), fed_.begin() + static_cast<std::ptrdiff_t>(dropped));
    fed_start_ += dropped;
  }
  if (!session_) return;
  if (position == session_->end()) {
    if (session_->send_audio(samples)) {
      session_->set_end(session_->end() + samples.size());
    } else {
      drop_session();
      ++failures_;
    }
  } else {
    drop_session();
  }
}

std::expected<void, Error> Realtime::aligned(std::uint64_t position, std::span<const float> samples,
                                             std::string_view subtag) {
  const std::uint64_t n = samples.size();
  if (session_ && session_->language() == subtag && session_->start() == position &&
      session_->end() >= position + n) {
    return {};
  }
  drop_session();
  if (failures_ > kMaxFailures) {
    return std::unexpected(failed("the socket kept failing; recognizing each stretch on its own"));
  }
  auto opened = Session::open(port_, key_, subtag, position);
  if (!opened) {
    ++failures_;
    return std::unexpected(opened.error());
  }
  Session& s = **opened;
  auto sent = s.send(session_update(subtag));
  if (sent) sent = s.send_audio(samples);
  if (sent) {
    s.set_end(position + n);
    const std::uint64_t end = s.end();
    if (fed_start_ <= end && end - fed_start_ < fed_.size()) {
      const std::span<const float> tail(fed_.data() + (end - fed_start_),
                                        fed_.size() - (end - fed_start_));
      sent = s.send_audio(tail);
      if (sent) s.set_end(end + tail.size());
    }
  }
  if (!sent) {
    ++failures_;
    return std::unexpected(sent.error());
  }
  session_ = std::move(*opened);
  return {};
}

std::expected<std::string, Error> Realtime::partial(std::uint64_t position,
                                                    std::span<const float> samples,
                                                    std::string_view subtag) {
  if (auto a = aligned(position, samples, subtag); !a) return std::unexpected(a.error());
  if (!session_) return std::unexpected(failed("no stream"));
  while (true) {
    auto event = session_->next(Clock::now() + kDrainWait);
    std::expected<void, Error> heard;
    if (event && !*event) return session_->text();
    if (event) heard = session_->heard(**event);
    if (!event || !heard) {
      drop_session();
      ++failures_;
      return std::unexpected(event ? heard.error() : event.error());
    }
  }
}

std::expected<Final, Error> Realtime::finish(std::uint64_t position, std::span<const float> samples,
                                             std::string_view subtag) {
  if (auto a = aligned(position, samples, subtag); !a) return std::unexpected(a.error());
  if (!session_) return std::unexpected(failed("no stream"));
  const auto result = [&]() -> std::expected<Final, Error> {
    if (auto sent = session_->send(kCommit); !sent) return std::unexpected(sent.error());
    const auto deadline = Clock::now() + final_wait_;
    while (true) {
      LUMRA_TRY(event, session_->next(deadline));
      if (!*event) return std::unexpected(failed("no final in time"));
      if (auto heard = session_->heard(**event); !heard) return std::unexpected(heard.error());
      if ((*event)->type.ends_with("transcription.completed")) {
        return Final{(*event)->transcript.value_or(""),
                     (*event)->words.value_or(std::vector<server::Word>{})};
      }
    }
  }();
  drop_session();
  if (result) {
    failures_ = 0;
  } else {
    ++failures_;
  }
  return result;
}

void Realtime::drop_session() { session_.reset(); }

void Realtime::forget() {
  drop_session();
  std::vector<float>().swap(fed_);
  fed_start_ = 0;
  failures_ = 0;
}

}  // namespace lumra::asr::realtime
