#pragma once

// A scripted chat backend for tests of everything built on `Chat`. Copies share one
// script and one record, so a test keeps a copy while the code under test owns another.
// Safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/translator/chat.hpp"

namespace lumra::translate::translator {

enum class Operation : std::uint8_t {
  Chat,
  ChatStreaming,
  ChatFor,
  ChatStreamingFor,
  KeepsOnDevice,
  ChatOnDevice,
  ChatDraft,
  ChatRemote,
  ChatOnDeviceUntil,
  ChatOnDeviceHolding,
};

// The operation's name as `Chat` spells it ("chat_streaming_for").
std::string_view operation_name(Operation operation);

// One call the fake received.
struct Call {
  Operation operation = Operation::Chat;
  std::string pair;  // empty for the operations without one
  std::vector<Message> messages;
  std::uint32_t max_tokens = 0;

  bool operator==(const Call&) const = default;
};

// What the fake answers to one request.
class Reply {
 public:
  // Streamed in pieces of the fake's piece size.
  [[nodiscard]] static Reply text(std::string answer);
  // Streamed exactly in these pieces (which may split a character); the answer is their join.
  [[nodiscard]] static Reply pieces(std::vector<std::string> pieces);
  [[nodiscard]] static Reply error(Error error);
  // `Error::request("timeout after 20 s")`.
  [[nodiscard]] static Reply timeout();
  // Gave up: nothing where the result allows it, `Error::stopped()` elsewhere.
  [[nodiscard]] static Reply nothing();

  bool is_nothing() const { return nothing_; }
  const std::optional<Error>& failure() const { return error_; }
  // The pieces of an answer (empty for a failure or nothing).
  const std::vector<std::string>& parts() const { return pieces_; }
  bool split_by_size() const { return split_; }
  std::string answer() const;

 private:
  std::vector<std::string> pieces_;
  std::optional<Error> error_;
  bool nothing_ = false;
  bool split_ = false;
};

class FakeChat final : public Chat {
 public:
  using Responder = std::function<Reply(const Call& call)>;

  FakeChat();

  // Answers are taken from the queue first, then from the responder; with neither the
  // request fails with "the fake chat has no answer left".
  void push(Reply reply);
  void push_text(std::string answer) { push(Reply::text(std::move(answer))); }
  void set_responder(Responder responder);
  // Text answers stream in pieces of this many bytes, cut anywhere; 0 (the default)
  // streams each answer as one piece.
  void set_piece_bytes(std::size_t bytes);
  // Pairs for which `keeps_on_device` is true; none at the start.
  void set_kept_on_device(std::vector<std::string> pairs);
  // Whether `chat_remote` answers (from the script) or gives nothing (the default).
  void set_remote(bool available);

  // Every call so far, `keeps_on_device` included, in order.
  std::vector<Call> calls() const;
  std::size_t call_count() const;
  // Scripted replies not yet used.
  std::size_t pending() const;
  void clear_calls();

  [[nodiscard]] Answer chat(Messages messages, std::uint32_t max_tokens) override;
  [[nodiscard]] Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                      const OnPiece& on_piece) override;
  [[nodiscard]] Answer chat_for(std::string_view pair, Messages messages,
                                std::uint32_t max_tokens) override;
  [[nodiscard]] Answer chat_streaming_for(std::string_view pair, Messages messages,
                                          std::uint32_t max_tokens,
                                          const OnPiece& on_piece) override;
  bool keeps_on_device(std::string_view pair) override;
  [[nodiscard]] Answer chat_on_device(Messages messages, std::uint32_t max_tokens) override;
  // `until` is asked once before answering; when it holds the draft is stopped.
  [[nodiscard]] Answer chat_draft(Messages messages, std::uint32_t max_tokens,
                                  const Until& until) override;
  [[nodiscard]] MaybeAnswer chat_remote(Messages messages, std::uint32_t max_tokens) override;
  // `until` is asked once before answering; when it holds the result is nothing.
  [[nodiscard]] MaybeAnswer chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                                 const Until& until) override;
  [[nodiscard]] MaybeAnswer chat_on_device_holding(Messages messages, std::uint32_t max_tokens,
                                                   const Until& until) override;

 private:
  struct State;

  void record(Operation operation, std::string_view pair, Messages messages,
              std::uint32_t max_tokens);
  // Records the call and takes its reply.
  Reply take(Operation operation, std::string_view pair, Messages messages,
             std::uint32_t max_tokens);
  [[nodiscard]] Answer answer(Operation operation, std::string_view pair, Messages messages,
                              std::uint32_t max_tokens, const OnPiece* on_piece);
  [[nodiscard]] MaybeAnswer maybe(Operation operation, Messages messages, std::uint32_t max_tokens,
                                  const Until& until);

  std::shared_ptr<State> state_;
};

}  // namespace lumra::translate::translator
