#pragma once

// The one interface every language model is talked to through: a list of messages goes
// in, the answer text comes out. Backends override what they do differently; every
// operation but `chat` has a common answer here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/numguard/numguard.hpp"
#include "lumra/translate/translator/error.hpp"

namespace lumra::translate::translator {

enum class ChatRole : std::uint8_t {
  System = 0,     // the instructions
  User = 1,       // the request
  Assistant = 2,  // an earlier answer, or the start of the answer to continue
};

// "system", "user" or "assistant", as model servers name them.
std::string_view role_name(ChatRole role);

struct Message {
  std::string content;
  ChatRole role = ChatRole::User;

  static Message system(std::string content) { return {std::move(content), ChatRole::System}; }
  static Message user(std::string content) { return {std::move(content), ChatRole::User}; }
  static Message assistant(std::string content) {
    return {std::move(content), ChatRole::Assistant};
  }
  bool operator==(const Message&) const = default;
};

// The result of translating one line.
struct Translation {
  std::string text;
  // The number guard's findings for the line and `text`; empty when it found nothing.
  std::vector<numguard::Flag> flags;
  // `text` is the line itself: no acceptable translation was obtained.
  bool untranslated = false;

  bool operator==(const Translation&) const = default;
};

using Messages = std::span<const Message>;
// Receives the answer as it is produced; the pieces joined give the answer.
using OnPiece = std::function<void(std::string_view piece)>;
// A give-up test, polled while a request waits and runs.
using Until = std::function<bool()>;

using Answer = std::expected<std::string, Error>;
// Nothing when the request gave up or had nowhere to go.
using MaybeAnswer = std::expected<std::optional<std::string>, Error>;

// Answers are the model's text untrimmed. An operation whose result cannot say "no
// answer" fails with `Error::stopped()` when it gives up. A backend that routes by pair
// uses the pair key (such as "en-ko") only to choose where the request goes.
class Chat {
 public:
  Chat() = default;
  Chat(const Chat&) = default;
  Chat& operator=(const Chat&) = default;
  virtual ~Chat() = default;

  [[nodiscard]] virtual Answer chat(Messages messages, std::uint32_t max_tokens) = 0;
  // By default `chat`, with `on_piece` called once with the whole answer.
  [[nodiscard]] virtual Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                              const OnPiece& on_piece);
  // By default `chat`.
  [[nodiscard]] virtual Answer chat_for(std::string_view pair, Messages messages,
                                        std::uint32_t max_tokens);
  // By default `chat_streaming`.
  [[nodiscard]] virtual Answer chat_streaming_for(std::string_view pair, Messages messages,
                                                  std::uint32_t max_tokens,
                                                  const OnPiece& on_piece);
  // True when the pair must not go to a remote model; false by default.
  [[nodiscard]] virtual bool keeps_on_device(std::string_view pair);
  // The local model only; by default `chat`.
  [[nodiscard]] virtual Answer chat_on_device(Messages messages, std::uint32_t max_tokens);
  // A draft of an unfinished line; by default `chat`, without polling `until`.
  [[nodiscard]] virtual Answer chat_draft(Messages messages, std::uint32_t max_tokens,
                                          const Until& until);
  // The remote model alone; nothing when there is none it may use now (the default).
  [[nodiscard]] virtual MaybeAnswer chat_remote(Messages messages, std::uint32_t max_tokens);
  // By default nothing when `until` already holds, else `chat_on_device`.
  [[nodiscard]] virtual MaybeAnswer chat_on_device_until(Messages messages,
                                                         std::uint32_t max_tokens,
                                                         const Until& until);
  // By default `chat_on_device_until`.
  [[nodiscard]] virtual MaybeAnswer chat_on_device_holding(Messages messages,
                                                           std::uint32_t max_tokens,
                                                           const Until& until);
};

// The chat one forwarded call goes to; a shared one is kept alive until the call ends.
class ChatRef {
 public:
  ChatRef(Chat& chat) : chat_(&chat) {}  // NOLINT: a plain reference is the common case
  ChatRef(std::shared_ptr<Chat> chat) : held_(std::move(chat)), chat_(held_.get()) {}  // NOLINT
  Chat* operator->() const { return chat_; }

 private:
  std::shared_ptr<Chat> held_;
  Chat* chat_;
};

// Every chat operation handed to `inner()`: handles, servers and backends that add
// nothing to a call forward through here and override only what they change.
template <class Base = Chat>
class Forwarding : public Base {
 public:
  using Base::Base;

  [[nodiscard]] Answer chat(Messages m, std::uint32_t t) override { return inner()->chat(m, t); }
  [[nodiscard]] Answer chat_streaming(Messages m, std::uint32_t t, const OnPiece& p) override {
    return inner()->chat_streaming(m, t, p);
  }
  [[nodiscard]] Answer chat_for(std::string_view pair, Messages m, std::uint32_t t) override {
    return inner()->chat_for(pair, m, t);
  }
  [[nodiscard]] Answer chat_streaming_for(std::string_view pair, Messages m, std::uint32_t t,
                                          const OnPiece& p) override {
    return inner()->chat_streaming_for(pair, m, t, p);
  }
  [[nodiscard]] bool keeps_on_device(std::string_view pair) override {
    return inner()->keeps_on_device(pair);
  }
  [[nodiscard]] Answer chat_on_device(Messages m, std::uint32_t t) override {
    return inner()->chat_on_device(m, t);
  }
  [[nodiscard]] Answer chat_draft(Messages m, std::uint32_t t, const Until& u) override {
    return inner()->chat_draft(m, t, u);
  }
  [[nodiscard]] MaybeAnswer chat_remote(Messages m, std::uint32_t t) override {
    return inner()->chat_remote(m, t);
  }
  [[nodiscard]] MaybeAnswer chat_on_device_until(Messages m, std::uint32_t t,
                                                 const Until& u) override {
    return inner()->chat_on_device_until(m, t, u);
  }
  [[nodiscard]] MaybeAnswer chat_on_device_holding(Messages m, std::uint32_t t,
                                                   const Until& u) override {
    return inner()->chat_on_device_holding(m, t, u);
  }

 protected:
  virtual ChatRef inner() = 0;
};

}  // namespace lumra::translate::translator
