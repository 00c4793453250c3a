#include "prompt.hpp"

#include "lumra/base/text.hpp"

namespace lumra::llama::prompt {
namespace {

using translate::translator::ChatRole;

// Of each piece between "<channel|>" marks, only what comes before its "<|channel>".
std::string without_reasoning(std::string_view content) {
  constexpr std::string_view kClose = "<channel|>";
  constexpr std::string_view kOpen = "<|channel>";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = content.find(kClose, pos);
    std::string_view piece =
        content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    out += piece.substr(0, piece.find(kOpen));
    if (end == std::string_view::npos) break;
    pos = end + kClose.size();
  }
  return std::string(base::text::trim(out));
}

std::string_view role_line(ChatRole role) {
  switch (role) {
    case ChatRole::System:
      return "system";
    case ChatRole::User:
      return "user";
    case ChatRole::Assistant:
      return "model";
  }
  return "user";
}

}  // namespace

std::string gemma4(translate::translator::Messages messages) {
  const translate::translator::Message* prefill = nullptr;
  if (!messages.empty() && messages.back().role == ChatRole::Assistant) {
    prefill = &messages.back();
    messages = messages.first(messages.size() - 1);
  }
  std::string out;
  for (const auto& m : messages) {
    out += "<|turn>";
    out += role_line(m.role);
    out += '\n';
    if (m.role == ChatRole::Assistant) {
      out += without_reasoning(m.content);
    } else {
      out += base::text::trim(m.content);
    }
    out += "<turn|>\n";
  }
  out += "<|turn>model\n";
  if (prefill) {
    out += "<|channel>thought\n<channel|>";
    out += prefill->content;
  }
  return out;
}

}  // namespace lumra::llama::prompt
