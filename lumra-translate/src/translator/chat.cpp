#include "lumra/translate/translator/chat.hpp"

#include <fmt/format.h>

#include "lumra/base/error.hpp"

namespace lumra::translate::translator {

Error Error::server(std::string message) { return Error(Kind::Server, std::move(message)); }

Error Error::request(std::string message) { return Error(Kind::Request, std::move(message)); }

Error Error::stopped() { return Error(Kind::Stopped, {}); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::Server:
      return fmt::format("translation server: {}", detail_);
    case Kind::Request:
      return fmt::format("translation request: {}", detail_);
    case Kind::Stopped:
      break;
  }
  return "translation server: stopped";
}

bool Error::is_timeout() const {
  if (kind_ != Kind::Request) return false;
  return detail_.starts_with("timeout") || detail_.find("timed out") != std::string::npos;
}

std::string_view role_name(ChatRole role) {
  switch (role) {
    case ChatRole::System:
      return "system";
    case ChatRole::User:
      break;
    case ChatRole::Assistant:
      return "assistant";
  }
  return "user";
}

Answer Chat::chat_streaming(Messages messages, std::uint32_t max_tokens, const OnPiece& on_piece) {
  auto answer = chat(messages, max_tokens);
  if (answer && on_piece) on_piece(*answer);
  return answer;
}

Answer Chat::chat_for(std::string_view, Messages messages, std::uint32_t max_tokens) {
  return chat(messages, max_tokens);
}

Answer Chat::chat_streaming_for(std::string_view, Messages messages, std::uint32_t max_tokens,
                                const OnPiece& on_piece) {
  return chat_streaming(messages, max_tokens, on_piece);
}

bool Chat::keeps_on_device(std::string_view) { return false; }

Answer Chat::chat_on_device(Messages messages, std::uint32_t max_tokens) {
  return chat(messages, max_tokens);
}

Answer Chat::chat_draft(Messages messages, std::uint32_t max_tokens, const Until&) {
  return chat(messages, max_tokens);
}

MaybeAnswer Chat::chat_remote(Messages, std::uint32_t) { return std::optional<std::string>(); }

MaybeAnswer Chat::chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                       const Until& until) {
  if (until && until()) return std::optional<std::string>();
  LUMRA_TRY(answer, chat_on_device(messages, max_tokens));
  return std::optional<std::string>(std::move(*answer));
}

MaybeAnswer Chat::chat_on_device_holding(Messages messages, std::uint32_t max_tokens,
                                         const Until& until) {
  return chat_on_device_until(messages, max_tokens, until);
}

}  // namespace lumra::translate::translator
