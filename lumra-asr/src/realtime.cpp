#include "lumra/asr/realtime.hpp"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <utility>

#include "lumra/base/error.hpp"

namespace lumra::asr::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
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

// One io_context per session drives every operation for at most its time limit. A read
// that the limit interrupts stays pending and its message is taken by the next read, so
// a frame is never torn.
struct Session::Connection {
  struct Read {
    beast::error_code error;
    bool text = false;
    std::string data;
  };

  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  bool reading = false;
  std::optional<Read> done;

  // Runs the context until `finished` or the deadline; false when the deadline came first.
  template <class Done>
  bool run_until(Clock::time_point deadline, Done finished) {
    while (!finished()) {
      if (Clock::now() >= deadline) return false;
      io.restart();
      io.run_one_until(deadline);
    }
    return true;
  }

  void start_read() {
    if (reading || done) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      Read r;
      r.error = ec;
      if (!ec) {
        r.text = ws.got_text();
        r.data = beast::buffers_to_string(buffer.data());
      }
      buffer.consume(buffer.size());
      done = std::move(r);
    });
  }

  struct Outcome {
    bool done = false;
    beast::error_code error;
  };

  // Starts an operation and runs the context until it ends or the deadline passes. Its
  // handler reports into a shared outcome, so one that runs late touches nothing gone.
  template <class Start>
  std::shared_ptr<Outcome> await(Clock::time_point deadline, Start start) {
    auto outcome = std::make_shared<Outcome>();
    start([outcome](beast::error_code ec, auto&&...) {
      outcome->done = true;
      outcome->error = ec;
    });
    run_until(deadline, [&] { return outcome->done; });
    return outcome;
  }

  // Ends whatever is pending: with the socket closed every operation completes at once.
  void abandon() {
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    io.restart();
    io.poll();
  }

  std::expected<void, Error> write(std::string_view data, bool text) {
    ws.text(text);
    const auto outcome = await(Clock::now() + kWriteLimit, [&](auto handler) {
      ws.async_write(asio::buffer(data.data(), data.size()), std::move(handler));
    });
    if (!outcome->done) {
      abandon();
      return std::unexpected(failed(beast::error_code(asio::error::timed_out).message()));
    }
    if (outcome->error) return std::unexpected(failed(outcome->error.message()));
    return {};
  }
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
  const std::string authorization = "Bearer " + std::string(key);
  for (const char c : authorization) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return std::unexpected(failed("unusable key"));
  }
  auto c = std::make_unique<Connection>();
  const auto connected = c->await(Clock::now() + kConnectLimit, [&](auto handler) {
    c->ws.next_layer().async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                     std::move(handler));
  });
  if (!connected->done) {
    c->abandon();
    return std::unexpected(failed(beast::error_code(asio::error::timed_out).message()));
  }
  if (connected->error) return std::unexpected(failed(connected->error.message()));
  beast::error_code ignored;
  c->ws.next_layer().set_option(tcp::no_delay(true), ignored);
  c->ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.set(beast::http::field::authorization, authorization);
  }));
  const auto shaken = c->await(Clock::now() + kReadLimit, [&](auto handler) {
    c->ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/v1/audio/transcriptions/realtime",
                          std::move(handler));
  });
  if (!shaken->done) {
    c->abandon();
    return std::unexpected(failed("the handshake did not finish"));
  }
  if (shaken->error) return std::unexpected(failed(shaken->error.message()));
  return std::unique_ptr<Session>(new Session(std::move(c), std::string(subtag), position));
}

std::expected<void, Error> Session::send(std::string_view text) {
  return connection_->write(text, true);
}

std::expected<void, Error> Session::send_audio(std::span<const float> samples) {
  const std::string bytes = server::pcm16(samples);
  return connection_->write(bytes, false);
}

std::expected<std::optional<Event>, Error> Session::next(Clock::time_point deadline) {
  Connection& c = *connection_;
  while (true) {
    if (!c.done) {
      if (Clock::now() >= deadline) return std::nullopt;
      c.start_read();
      if (!c.run_until(deadline, [&] { return c.done.has_value(); })) return std::nullopt;
    }
    Connection::Read r = std::move(*c.done);
    c.done.reset();
    if (r.error == websocket::error::closed || r.error == asio::error::eof ||
        r.error == asio::error::connection_reset || r.error == asio::error::not_connected ||
        r.error == asio::error::bad_descriptor || r.error == asio::error::operation_aborted) {
      return std::unexpected(failed("the stream closed"));
    }
    if (r.error) return std::unexpected(failed(r.error.message()));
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
  Connection& c = *connection_;
  if (c.ws.is_open()) {
    // Long enough to write the frame out on loopback, not to wait for the answer.
    (void)c.await(Clock::now() + std::chrono::milliseconds(5), [&](auto handler) {
      c.ws.async_close(websocket::close_reason{}, std::move(handler));
    });
  }
  c.abandon();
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
