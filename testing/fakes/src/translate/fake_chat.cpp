#include "lumra/testing/translate/fake_chat.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace lumra::translate::translator {

struct FakeChat::State {
  mutable std::mutex mu;
  std::deque<Reply> queue;
  Responder responder;
  std::size_t piece_bytes = 0;
  std::vector<std::string> kept_on_device;
  bool remote = false;
  std::vector<Call> calls;
};

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::Chat:
      return "chat";
    case Operation::ChatStreaming:
      return "chat_streaming";
    case Operation::ChatFor:
      return "chat_for";
    case Operation::ChatStreamingFor:
      return "chat_streaming_for";
    case Operation::KeepsOnDevice:
      return "keeps_on_device";
    case Operation::ChatOnDevice:
      return "chat_on_device";
    case Operation::ChatDraft:
      return "chat_draft";
    case Operation::ChatRemote:
      return "chat_remote";
    case Operation::ChatOnDeviceUntil:
      return "chat_on_device_until";
    case Operation::ChatOnDeviceHolding:
      break;
  }
  return "chat_on_device_holding";
}

Reply Reply::text(std::string answer) {
  Reply r;
  r.pieces_.push_back(std::move(answer));
  r.split_ = true;
  return r;
}

Reply Reply::pieces(std::vector<std::string> pieces) {
  Reply r;
  r.pieces_ = std::move(pieces);
  return r;
}

Reply Reply::error(Error error) {
  Reply r;
  r.error_ = std::move(error);
  return r;
}

Reply Reply::timeout() { return error(Error::request("timeout after 20 s")); }

Reply Reply::nothing() {
  Reply r;
  r.nothing_ = true;
  return r;
}

std::string Reply::answer() const {
  std::string out;
  for (const auto& p : pieces_) out += p;
  return out;
}

FakeChat::FakeChat() : state_(std::make_shared<State>()) {}

void FakeChat::push(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->queue.push_back(std::move(reply));
}

void FakeChat::set_responder(Responder responder) {
  std::lock_guard lock(state_->mu);
  state_->responder = std::move(responder);
}

void FakeChat::set_piece_bytes(std::size_t bytes) {
  std::lock_guard lock(state_->mu);
  state_->piece_bytes = bytes;
}

void FakeChat::set_kept_on_device(std::vector<std::string> pairs) {
  std::lock_guard lock(state_->mu);
  state_->kept_on_device = std::move(pairs);
}

void FakeChat::set_remote(bool available) {
  std::lock_guard lock(state_->mu);
  state_->remote = available;
}

std::vector<Call> FakeChat::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

std::size_t FakeChat::call_count() const {
  std::lock_guard lock(state_->mu);
  return state_->calls.size();
}

std::size_t FakeChat::pending() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void FakeChat::clear_calls() {
  std::lock_guard lock(state_->mu);
  state_->calls.clear();
}

void FakeChat::record(Operation operation, std::string_view pair, Messages messages,
                      std::uint32_t max_tokens) {
  std::lock_guard lock(state_->mu);
  state_->calls.push_back(
      Call{operation, std::string(pair), {messages.begin(), messages.end()}, max_tokens});
}

Reply FakeChat::take(Operation operation, std::string_view pair, Messages messages,
                     std::uint32_t max_tokens) {
  Call call{operation, std::string(pair), {messages.begin(), messages.end()}, max_tokens};
  Responder responder;
  {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back(call);
    if (!state_->queue.empty()) {
      Reply r = std::move(state_->queue.front());
      state_->queue.pop_front();
      return r;
    }
    responder = state_->responder;
  }
  // Outside the lock, so that a responder may script the fake further.
  if (responder) return responder(call);
  return Reply::error(Error::request("the fake chat has no answer left"));
}

Answer FakeChat::answer(Operation operation, std::string_view pair, Messages messages,
                        std::uint32_t max_tokens, const OnPiece* on_piece) {
  Reply reply = take(operation, pair, messages, max_tokens);
  if (reply.failure()) return std::unexpected(*reply.failure());
  if (reply.is_nothing()) return std::unexpected(Error::stopped());
  std::string text = reply.answer();
  if (on_piece && *on_piece) {
    std::size_t size = 0;
    if (reply.split_by_size()) {
      std::lock_guard lock(state_->mu);
      size = state_->piece_bytes;
    }
    if (size == 0) {
      for (const auto& p : reply.parts()) (*on_piece)(p);
    } else {
      for (std::size_t at = 0; at < text.size(); at += size) {
        (*on_piece)(std::string_view(text).substr(at, size));
      }
    }
  }
  return text;
}

MaybeAnswer FakeChat::maybe(Operation operation, Messages messages, std::uint32_t max_tokens,
                            const Until& until) {
  if (until && until()) {
    record(operation, {}, messages, max_tokens);
    return std::optional<std::string>();
  }
  Reply reply = take(operation, {}, messages, max_tokens);
  if (reply.failure()) return std::unexpected(*reply.failure());
  if (reply.is_nothing()) return std::optional<std::string>();
  return std::optional<std::string>(reply.answer());
}

Answer FakeChat::chat(Messages messages, std::uint32_t max_tokens) {
  return answer(Operation::Chat, {}, messages, max_tokens, nullptr);
}

Answer FakeChat::chat_streaming(Messages messages, std::uint32_t max_tokens,
                                const OnPiece& on_piece) {
  return answer(Operation::ChatStreaming, {}, messages, max_tokens, &on_piece);
}

Answer FakeChat::chat_for(std::string_view pair, Messages messages, std::uint32_t max_tokens) {
  return answer(Operation::ChatFor, pair, messages, max_tokens, nullptr);
}

Answer FakeChat::chat_streaming_for(std::string_view pair, Messages messages,
                                    std::uint32_t max_tokens, const OnPiece& on_piece) {
  return answer(Operation::ChatStreamingFor, pair, messages, max_tokens, &on_piece);
}

bool FakeChat::keeps_on_device(std::string_view pair) {
  record(Operation::KeepsOnDevice, pair, {}, 0);
  std::lock_guard lock(state_->mu);
  const auto& kept = state_->kept_on_device;
  return std::find(kept.begin(), kept.end(), pair) != kept.end();
}

Answer FakeChat::chat_on_device(Messages messages, std::uint32_t max_tokens) {
  return answer(Operation::ChatOnDevice, {}, messages, max_tokens, nullptr);
}

Answer FakeChat::chat_draft(Messages messages, std::uint32_t max_tokens, const Until& until) {
  if (until && until()) {
    record(Operation::ChatDraft, {}, messages, max_tokens);
    return std::unexpected(Error::stopped());
  }
  return answer(Operation::ChatDraft, {}, messages, max_tokens, nullptr);
}

MaybeAnswer FakeChat::chat_remote(Messages messages, std::uint32_t max_tokens) {
  bool remote;
  {
    std::lock_guard lock(state_->mu);
    remote = state_->remote;
  }
  if (!remote) {
    record(Operation::ChatRemote, {}, messages, max_tokens);
    return std::optional<std::string>();
  }
  return maybe(Operation::ChatRemote, messages, max_tokens, nullptr);
}

MaybeAnswer FakeChat::chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                           const Until& until) {
  return maybe(Operation::ChatOnDeviceUntil, messages, max_tokens, until);
}

MaybeAnswer FakeChat::chat_on_device_holding(Messages messages, std::uint32_t max_tokens,
                                             const Until& until) {
  return maybe(Operation::ChatOnDeviceHolding, messages, max_tokens, until);
}

}  // namespace lumra::translate::translator
