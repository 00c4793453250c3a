#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "answers.hpp"
#include "http.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/base_model.hpp"
#include "lumra/llama/server.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using answers::Json;

// The longest answer a request for `max_tokens` takes: far more than that many tokens
// can spell, so that only a server that ignores the bound is refused.
std::size_t most_bytes(std::uint32_t max_tokens) {
  return std::size_t(16) * 1024 + std::size_t(max_tokens) * 256;
}

long whole_seconds(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

std::string request_body(Messages messages, std::uint32_t max_tokens, bool streamed,
                         bool base_model) {
  Json body = Json::object();
  body["chat_template_kwargs"] = {{"enable_thinking", false}};
  if (base_model) body["lora"] = Json::array({{{"id", 0}, {"scale", 0.0}}});
  body["max_tokens"] = max_tokens;
  Json list = Json::array();
  for (const Message& m : messages) {
    list.push_back(
        {{"content", m.content}, {"role", std::string(translate::translator::role_name(m.role))}});
  }
  body["messages"] = std::move(list);
  if (streamed) body["stream"] = true;
  body["temperature"] = 0;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Duration LlamaServer::allowed() const {
  if (!warm()) return first_answer_time_;
  return budget().current;
}

std::vector<std::string> LlamaServer::auth() const { return {"Authorization: Bearer " + key_}; }

Answer LlamaServer::chat(Messages messages, std::uint32_t max_tokens) {
  if (slot_) {
    LUMRA_TRY(r, linked_chat(messages, max_tokens, nullptr, nullptr));
    if (!*r) return std::unexpected(Error::stopped());
    return std::move(**r);
  }
  const bool was_warm = warm();
  const auto start = Clock::now();
  http::Request req{
      base_ + "/v1/chat/completions", auth(), allowed(), true,
      request_body(messages, max_tokens, false, adapter_loaded_ && wants_base_model())};
  auto r = http::send(req, most_bytes(max_tokens));
  if (!r) return std::unexpected(Error::request(r.error()));
  LUMRA_TRY(parsed, answers::parse_json(r->body), Error::request);
  const Json& body = *parsed;
  if (r->status.code != 200) {
    return std::unexpected(
        Error::request(fmt::format("HTTP {}: {}", r->status.text(), body.dump())));
  }
  warm_.store(true, std::memory_order_relaxed);
  if (was_warm) {
    std::lock_guard lk(budget_mu_);
    budget_.answered(Clock::now() - start);
  }
  if (auto v = answers::speed_in(body)) speed_.store(*v, std::memory_order_relaxed);
  const std::string* content = answers::content_in(body);
  if (!content)
    return std::unexpected(Error::request(fmt::format("no content in {}", body.dump())));
  return answers::cleaned(*content);
}

Answer LlamaServer::chat_streaming(Messages messages, std::uint32_t max_tokens,
                                   const OnPiece& on_piece) {
  if (slot_) {
    LUMRA_TRY(r, linked_chat(messages, max_tokens, nullptr, &on_piece));
    if (!*r) return std::unexpected(Error::stopped());
    return std::move(**r);
  }
  auto r = chat(messages, max_tokens);
  if (r && on_piece) on_piece(*r);
  return r;
}

MaybeAnswer LlamaServer::chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                              const Until& until) {
  if (slot_) return linked_chat(messages, max_tokens, &until, nullptr);
  if (until && until()) return std::optional<std::string>();
  http::Request req{
      base_ + "/v1/chat/completions", auth(), allowed(), true,
      request_body(messages, max_tokens, true, adapter_loaded_ && wants_base_model())};
  std::string answer;
  std::optional<Error> failed;
  bool done = false;
  const std::size_t most = most_bytes(max_tokens);
  auto r = http::stream_lines(req, [&](std::string_view line) {
    if (until && until()) return false;
    auto read = answers::stream_line(line);
    switch (read.kind) {
      case answers::StreamLine::Kind::Skip:
        return true;
      case answers::StreamLine::Kind::Piece:
        answer += read.text;
        if (answer.size() <= most) return true;
        failed = Error::request(http::longer_than(most));
        return false;
      case answers::StreamLine::Kind::Done:
        done = true;
        return false;
      case answers::StreamLine::Kind::Bad:
        failed = Error::request(std::move(read.text));
        return false;
    }
    return true;
  });
  if (!r) return std::unexpected(Error::request(r.error()));
  if (failed) return std::unexpected(*failed);
  if (r->status.code != 200) {
    return std::unexpected(Error::request(fmt::format("HTTP {}", r->status.text())));
  }
  if (r->end == http::StreamEnd::Stopped && !done) return std::optional<std::string>();
  return std::optional<std::string>(answers::cleaned(answer));
}

MaybeAnswer LlamaServer::linked_chat(Messages messages, std::uint32_t max_tokens,
                                     const Until* until, const OnPiece* on_piece) {
  const bool was_warm = warm();
  Duration limit = first_answer_time_;
  Duration patience = first_answer_time_;
  if (was_warm) {
    Budget b = budget();
    limit = b.current;
    patience = b.floor;
  }
  const auto start = Clock::now();
  static const Until never = [] { return false; };
  static const OnPiece ignore = [](std::string_view) {};
  SlotOutcome out = slot_->run(limit, patience, messages, max_tokens, until ? *until : never,
                               on_piece ? *on_piece : ignore);
  if (out.end == SlotEnd::TimedOut) {
    return std::unexpected(Error::request(
        fmt::format("timeout: no answer in this process within {} s", whole_seconds(limit))));
  }
  if (out.end == SlotEnd::StoppedAnswering) {
    return std::unexpected(
        Error::request("timeout: translation in this process stopped answering"));
  }
  if (out.result && *out.result) {
    warm_.store(true, std::memory_order_relaxed);
    if (was_warm) {
      std::lock_guard lk(budget_mu_);
      budget_.answered(Clock::now() - start);
    }
  }
  return std::move(out.result);
}

std::expected<Probe, Error> LlamaServer::probe() {
  LUMRA_TRY(healthy, check());
  if (slot_) return Probe{Probe::Kind::Working, "", false};
  const Duration timeout = std::clamp<Duration>(budget().current, 2s, 30s);
  const auto watch_end = Clock::now() + 3s;
  for (;;) {
    auto r = http::send({base_ + "/slots", auth(), timeout, false, {}});
    if (!r) {
      return Probe{Probe::Kind::NoAnswer,
                   fmt::format("its request loop does not answer: {}", r.error()), false};
    }
    if (r->status.code != 200) return Probe{};
    auto processing = answers::slots_processing(r->body);
    if (!processing) return Probe{};
    if (!*processing) return Probe{Probe::Kind::Working, "", false};
    if (Clock::now() >= watch_end) return Probe{Probe::Kind::Working, "", true};
    std::this_thread::sleep_for(250ms);
  }
}

bool LlamaServer::allow_more_time() {
  std::lock_guard lk(budget_mu_);
  return budget_.more_time();
}

std::optional<float> LlamaServer::generation_speed() {
  if (slot_) {
    auto m = slot_->model();
    if (!m) return std::nullopt;
    return (*m)->generation_speed();
  }
  float v = speed_.load(std::memory_order_relaxed);
  if (v > 0) return v;
  return std::nullopt;
}

}  // namespace lumra::llama
