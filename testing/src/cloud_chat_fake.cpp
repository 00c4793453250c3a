#include "lumra/testing/cloud_chat_fake.hpp"

#include <cstdio>

namespace lumra::testing {

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

ChatReply ChatReply::json(std::string body) {
  ChatReply r;
  r.body = std::move(body);
  return r;
}
ChatReply ChatReply::status_only(unsigned s) {
  ChatReply r;
  r.status = s;
  r.body = "{}";
  return r;
}
ChatReply ChatReply::sse(std::vector<std::string> pieces) {
  ChatReply r;
  r.stream = std::move(pieces);
  return r;
}
ChatReply ChatReply::stalled(std::chrono::milliseconds d) {
  ChatReply r = status_only(200);
  r.stall = d;
  return r;
}

ChatService::ChatService(bool tls)
    : server_({.tls = tls, .http = [this](HttpExchange& ex) { serve(ex); }, .ws = nullptr}) {}

void ChatService::push(ChatReply r) {
  std::lock_guard lk(mu_);
  script_.push_back(std::move(r));
}
std::vector<ChatSeen> ChatService::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}
std::size_t ChatService::count() const {
  std::lock_guard lk(mu_);
  return seen_.size();
}

void ChatService::serve(HttpExchange& ex) {
  ChatReply r = ChatReply::status_only(500);
  {
    std::lock_guard lk(mu_);
    const auto& q = ex.request();
    seen_.push_back({std::string(q.target()), q.body(), std::string(q["x-goog-api-key"]),
                     std::string(q["authorization"])});
    if (!script_.empty()) {
      r = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (r.stall.count() && !ex.wait(r.stall)) return;
  if (r.stream.empty()) {
    ex.respond(r.status, r.body);
    return;
  }
  if (r.head.empty()) {
    ex.start_body(r.status);
  } else {
    ex.write_raw(r.head);
  }
  for (const auto& piece : r.stream) {
    ex.write_raw(piece);
    if (r.between.count() && !ex.wait(r.between)) return;
  }
}

std::string gemini_answer(const std::vector<std::string>& parts) {
  std::string p;
  for (const auto& t : parts) {
    if (!p.empty()) p += ',';
    p += "{\"text\":" + json_string(t) + "}";
  }
  return "{\"candidates\":[{\"content\":{\"parts\":[" + p + "]}}]}";
}

std::string gemini_sse_line(const std::string& text) {
  return "data: " + gemini_answer({text}) + "\r\n\r\n";
}

}  // namespace lumra::testing
