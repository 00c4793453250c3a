#include "lumra/cloud/cloud_first.hpp"
#include "lumra/base/error.hpp"

namespace lumra::cloud {

Answer Remote::chat(Messages messages, std::uint32_t max_tokens) {
  if (auto* v = std::get_if<vertex::Vertex>(&client_)) return v->chat(messages, max_tokens);
  const Cloud& c = std::get<Cloud>(client_);
  return c.complete(c.config().model, messages, max_tokens);
}

Answer Remote::chat_streaming(Messages messages, std::uint32_t max_tokens,
                              const OnPiece& on_piece) {
  auto post = [&]() -> std::expected<http::Answer, Error> {
    if (auto* v = std::get_if<vertex::Vertex>(&client_))
      return v->post(kStreamGenerate, messages, max_tokens);
    const Cloud& c = std::get<Cloud>(client_);
    return c.post(c.config().model, kStreamGenerate, messages, max_tokens);
  };
  LUMRA_TRY(answer, post());
  return read_stream(*answer, on_piece);
}

std::string Failure::kind() const {
  bool credential = tokens::is_credential_text(message);
  std::size_t at = message.find("HTTP ");
  if (at != std::string::npos) {
    std::size_t i = at + 5;
    std::size_t j = i;
    while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
    if (j > i) return (credential ? "token-http-" : "http-") + message.substr(i, j - i);
  }
  if (credential) return "token";
  for (const char* word : {"timeout", "timed out", "in time", "too long"})
    if (message.find(word) != std::string::npos) return "timeout";
  if (message.find("closed") != std::string::npos) return "closed";
  return "network";
}

CloudFirst::CloudFirst(std::optional<Remote> remote, std::shared_ptr<Chat> server,
                       std::optional<routes::RouteTable> routes, const base::Clock& clock)
    : remote_(std::move(remote)),
      server_(std::move(server)),
      routes_(std::move(routes)),
      clock_(&clock) {}

bool CloudFirst::kept_here(std::string_view pair) const {
  return remote_ && routes_ && !routes_->sends(pair);
}

Answer CloudFirst::chat(Messages messages, std::uint32_t max_tokens) {
  if (!remote_) {
    last_.store(LastAnswer::Device, std::memory_order_relaxed);
    return server_->chat(messages, max_tokens);
  }
  base::Instant started = clock_->now();
  auto answer = remote_->chat(messages, max_tokens);
  if (answer) {
    in_a_row_.store(0, std::memory_order_relaxed);
    last_.store(LastAnswer::Cloud, std::memory_order_relaxed);
    return answer;
  }
  fell_back(answer.error(), started);
  return server_->chat(messages, max_tokens);
}

Answer CloudFirst::chat_streaming(Messages messages, std::uint32_t max_tokens,
                                  const OnPiece& on_piece) {
  return chat_streaming_for("", messages, max_tokens, on_piece);
}

Answer CloudFirst::chat_for(std::string_view pair, Messages messages, std::uint32_t max_tokens) {
  if (kept_here(pair)) {
    last_.store(LastAnswer::Device, std::memory_order_relaxed);
    return server_->chat(messages, max_tokens);
  }
  return chat(messages, max_tokens);
}

Answer CloudFirst::chat_streaming_for(std::string_view pair, Messages messages,
                                      std::uint32_t max_tokens, const OnPiece& on_piece) {
  if (!remote_ || (routes_ && !routes_->sends(pair))) {
    last_.store(LastAnswer::Device, std::memory_order_relaxed);
    return server_->chat_streaming(messages, max_tokens, on_piece);
  }
  base::Instant started = clock_->now();
  auto answer = remote_->chat_streaming(messages, max_tokens, on_piece);
  if (answer) {
    in_a_row_.store(0, std::memory_order_relaxed);
    last_.store(LastAnswer::Cloud, std::memory_order_relaxed);
    return answer;
  }
  // Pieces the cloud already handed on stay handed; the server's follow.
  fell_back(answer.error(), started);
  return server_->chat_streaming(messages, max_tokens, on_piece);
}

bool CloudFirst::keeps_on_device(std::string_view pair) { return kept_here(pair); }

Answer CloudFirst::chat_on_device(Messages messages, std::uint32_t max_tokens) {
  return server_->chat(messages, max_tokens);
}


MaybeAnswer CloudFirst::chat_remote(Messages messages, std::uint32_t max_tokens) {
  if (!remote_) return std::optional<std::string>();
  vertex::Vertex* v = remote_->vertex();
  if (!v) return std::optional<std::string>();
  auto answer = v->chat(messages, max_tokens);
  if (!answer) return std::optional<std::string>();
  in_a_row_.store(0, std::memory_order_relaxed);
  last_.store(LastAnswer::Cloud, std::memory_order_relaxed);
  return std::optional<std::string>(std::move(*answer));
}



std::vector<Failure> CloudFirst::take_failures() {
  auto guard = failures_.lock();
  if (!guard) return {};
  std::vector<Failure> out;
  out.swap(**guard);
  return out;
}

void CloudFirst::fell_back(const Error& error, base::Instant started) {
  if (auto guard = failures_.lock(); guard && (**guard).size() < kKeptFailures)
    (**guard).push_back({error.message(), clock_->now() - started});
  in_a_row_.fetch_add(1, std::memory_order_relaxed);
  last_.store(LastAnswer::FellBack, std::memory_order_relaxed);
}

}  // namespace lumra::cloud
