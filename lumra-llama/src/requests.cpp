#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "http.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/base_model.hpp"
#include "lumra/llama/server.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

std::string cleaned(std::string_view answer) {
  std::string out(answer);
  constexpr std::string_view kEnd = "<end_of_turn>";
  for (std::size_t at; (at = out.find(kEnd)) != std::string::npos;) out.erase(at, kEnd.size());
  return std::string(base::text::trim(out));
}

// The parser's own words when the text is not JSON.
std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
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
    list.push_back({{"content", m.content},
                    {"role", std::string(translate::translator::role_name(m.role))}});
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
  http::Request req{base_ + "/v1/chat/completions", auth(), allowed(), true,
                    request_body(messages, max_tokens, false,
                                 adapter_loaded_ && wants_base_model())};
  auto r = http::send(req);
  if (!r) return std::unexpected(Error::request(r.error()));
  auto parsed = parse_json(r->body);
  if (!parsed) return std::unexpected(Error::request(parsed.error()));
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
  if (auto t = body.find("timings"); t != body.end() && t->is_object()) {
    if (auto p = t->find("predicted_per_second"); p != t->end() && p->is_number()) {
      auto v = static_cast<float>(p->get<double>());
      if (std::isfinite(v) && v > 0) speed_.store(v, std::memory_order_relaxed);
    }
  }
  const Json* content = nullptr;
  if (auto c = body.find("choices"); c != body.end() && c->is_array() && !c->empty()) {
    const Json& first = (*c)[0];
    if (first.is_object()) {
      if (auto m = first.find("message"); m != first.end() && m->is_object()) {
        if (auto t = m->find("content"); t != m->end() && t->is_string()) content = &*t;
      }
    }
  }
  if (!content) return std::unexpected(Error::request(fmt::format("no content in {}", body.dump())));
  return cleaned(content->get_ref<const std::string&>());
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
  http::Request req{base_ + "/v1/chat/completions", auth(), allowed(), true,
                    request_body(messages, max_tokens, true,
                                 adapter_loaded_ && wants_base_model())};
  std::string answer;
  std::optional<Error> failed;
  bool done = false;
  auto r = http::stream_lines(req, [&](std::string_view line) {
    if (until && until()) return false;
    if (!line.starts_with("data:")) return true;
    std::string_view event = base::text::trim(line.substr(5));
    if (event == "[DONE]") {
      done = true;
      return false;
    }
    auto parsed = parse_json(event);
    if (!parsed) {
      failed = Error::request(parsed.error());
      return false;
    }
    const Json& j = *parsed;
    if (auto c = j.find("choices"); j.is_object() && c != j.end() && c->is_array() &&
                                    !c->empty() && (*c)[0].is_object()) {
      const Json& first = (*c)[0];
      if (auto d = first.find("delta"); d != first.end() && d->is_object()) {
        if (auto t = d->find("content"); t != d->end() && t->is_string()) {
          answer += t->get_ref<const std::string&>();
        }
      }
    }
    return true;
  });
  if (!r) return std::unexpected(Error::request(r.error()));
  if (failed) return std::unexpected(*failed);
  if (r->status.code != 200) {
    return std::unexpected(Error::request(fmt::format("HTTP {}", r->status.text())));
  }
  if (r->end == http::StreamEnd::Stopped && !done) return std::optional<std::string>();
  return std::optional<std::string>(cleaned(answer));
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
    return std::unexpected(Error::request("timeout: translation in this process stopped answering"));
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
    Json j = Json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return Probe{};
    bool processing = false;
    for (const Json& s : j) {
      if (s.is_object()) {
        auto p = s.find("is_processing");
        processing = processing || (p != s.end() && p->is_boolean() && p->get<bool>());
      }
    }
    if (!processing) return Probe{Probe::Kind::Working, "", false};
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
