#pragma once

// A loopback stand-in for the generative-language chat service: it answers each request
// from a script and remembers what it was asked.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lumra/testing/loopback_server.hpp"

namespace lumra::testing {

// What the chat service answers to one request.
struct ChatReply {
  unsigned status = 200;
  std::string body;
  // Written through the raw body path in these pieces, ending with the connection.
  std::vector<std::string> stream;
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds between{0};  // between stream pieces
  std::string head;                      // a raw head for the stream instead of the usual

  static ChatReply json(std::string body);
  static ChatReply status_only(unsigned s);
  static ChatReply sse(std::vector<std::string> pieces);
  static ChatReply stalled(std::chrono::milliseconds d);
};

struct ChatSeen {
  std::string target;
  std::string body;
  std::string api_key;
  std::string authorization;
};

// Answers from a script; once the script is empty it answers 500.
class ChatService {
 public:
  explicit ChatService(bool tls = true);

  void push(ChatReply r);
  std::vector<ChatSeen> seen() const;
  std::size_t count() const;
  std::string url() const { return server_.http_url(); }
  const std::string& ca() const { return server_.ca_pem(); }
  LoopbackServer& server() { return server_; }

 private:
  void serve(HttpExchange& ex);

  mutable std::mutex mu_;
  std::deque<ChatReply> script_;
  std::vector<ChatSeen> seen_;
  LoopbackServer server_;
};

// A generateContent answer whose first candidate has these parts.
std::string gemini_answer(const std::vector<std::string>& parts);
// One server-sent-events line of a streamed answer.
std::string gemini_sse_line(const std::string& text);

}  // namespace lumra::testing
