#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumra/translate/translator/chat.hpp"
#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::translate::translator {
namespace {

const std::vector<Message> kAsk = {Message::system("Translate."), Message::user("Hello")};

TEST(ChatError, ShowsItsPrefixWhateverTheMessage) {
  struct Case {
    Error error;
    std::string shown;
  };
  const Case cases[] = {
      {Error::server("could not start"), "translation server: could not start"},
      {Error::request("bad answer"), "translation request: bad answer"},
      {Error::stopped(), "translation server: stopped"},
      {Error::server(""), "translation server: "},
      {Error::request(""), "translation request: "},
      {Error::request("the model returned an empty translation"),
       "translation request: the model returned an empty translation"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.shown);
}

TEST(ChatError, TimeoutsAreRequestsSayingSoInLowerCase) {
  struct Case {
    Error error;
    bool timeout;
  };
  const Case cases[] = {
      {Error::request("timeout after 20 s"), true},
      {Error::request("operation timed out"), true},
      {Error::request("timeout"), true},
      {Error::request("the server timed out twice"), true},
      {Error::request("Timeout after 20 s"), false},
      {Error::request("time out"), false},
      {Error::request("a timeout after 20 s"), false},
      {Error::request(""), false},
      {Error::server("health check timed out"), false},
      {Error::server("timeout"), false},
      {Error::stopped(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_timeout(), c.timeout) << c.error.message();
}

TEST(ChatRoles, NamesAsServersSpellThem) {
  EXPECT_EQ(role_name(ChatRole::System), "system");
  EXPECT_EQ(role_name(ChatRole::User), "user");
  EXPECT_EQ(role_name(ChatRole::Assistant), "assistant");
}

// A backend that provides only the one operation every backend must.
class OnlyChat final : public Chat {
 public:
  Answer chat(Messages messages, std::uint32_t max_tokens) override {
    ++asked;
    last_tokens = max_tokens;
    return "answer to " + messages.back().content;
  }
  int asked = 0;
  std::uint32_t last_tokens = 0;
};

TEST(ChatDefaults, ABackendWithOnlyChatServesEveryOperation) {
  OnlyChat backend;
  const std::string expected = "answer to Hello";
  EXPECT_EQ(backend.chat_for("en-ko", kAsk, 300), expected);
  EXPECT_EQ(backend.chat_on_device(kAsk, 300), expected);
  EXPECT_EQ(backend.chat_draft(kAsk, 120, [] { return true; }), expected);
  EXPECT_EQ(backend.last_tokens, 120u);
  EXPECT_FALSE(backend.keeps_on_device("en-ko"));

  std::vector<std::string> pieces;
  auto collect = [&](std::string_view p) { pieces.emplace_back(p); };
  EXPECT_EQ(backend.chat_streaming(kAsk, 300, collect), expected);
  EXPECT_EQ(backend.chat_streaming_for("ko-en", kAsk, 300, collect), expected);
  EXPECT_EQ(pieces, (std::vector<std::string>{expected, expected}));

  const int before = backend.asked;
  auto remote = backend.chat_remote(kAsk, 300);
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->has_value());
  EXPECT_EQ(backend.asked, before);
}

TEST(ChatDefaults, GiveUpTestIsAskedBeforeTheModel) {
  OnlyChat backend;
  using Op = MaybeAnswer (Chat::*)(Messages, std::uint32_t, const Until&);
  for (Op op : {&Chat::chat_on_device_until, &Chat::chat_on_device_holding}) {
    backend.asked = 0;
    auto gave_up = (backend.*op)(kAsk, 300, [] { return true; });
    ASSERT_TRUE(gave_up);
    EXPECT_FALSE(gave_up->has_value());
    EXPECT_EQ(backend.asked, 0);

    auto answered = (backend.*op)(kAsk, 300, [] { return false; });
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value_or(""), "answer to Hello");
    EXPECT_EQ(backend.asked, 1);
  }
}

TEST(ChatDefaults, FailuresPassThroughTheUntilForms) {
  class Failing final : public Chat {
   public:
    Answer chat(Messages, std::uint32_t) override {
      return std::unexpected(Error::request("refused"));
    }
  } backend;
  auto r = backend.chat_on_device_holding(kAsk, 300, [] { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::request("refused"));
  int pieces = 0;
  EXPECT_FALSE(backend.chat_streaming(kAsk, 300, [&](std::string_view) { ++pieces; }));
  EXPECT_EQ(pieces, 0);
}

TEST(FakeChat, RecordsOperationPairMessagesAndTokens) {
  FakeChat fake;
  for (int i = 0; i < 10; ++i) fake.push_text("ok");
  fake.set_remote(true);
  auto never = [] { return false; };
  auto none = [](std::string_view) {};
  (void)fake.chat(kAsk, 300);
  (void)fake.chat_streaming(kAsk, 301, none);
  (void)fake.chat_for("en-ko", kAsk, 302);
  (void)fake.chat_streaming_for("ko-en", kAsk, 303, none);
  (void)fake.keeps_on_device("en-ja");
  (void)fake.chat_on_device(kAsk, 304);
  (void)fake.chat_draft(kAsk, 120, never);
  (void)fake.chat_remote(kAsk, 305);
  (void)fake.chat_on_device_until(kAsk, 306, never);
  (void)fake.chat_on_device_holding(kAsk, 307, never);

  struct Expected {
    Operation operation;
    std::string pair;
    std::uint32_t tokens;
    std::string name;
  };
  const std::vector<Expected> expected = {
      {Operation::Chat, "", 300, "chat"},
      {Operation::ChatStreaming, "", 301, "chat_streaming"},
      {Operation::ChatFor, "en-ko", 302, "chat_for"},
      {Operation::ChatStreamingFor, "ko-en", 303, "chat_streaming_for"},
      {Operation::KeepsOnDevice, "en-ja", 0, "keeps_on_device"},
      {Operation::ChatOnDevice, "", 304, "chat_on_device"},
      {Operation::ChatDraft, "", 120, "chat_draft"},
      {Operation::ChatRemote, "", 305, "chat_remote"},
      {Operation::ChatOnDeviceUntil, "", 306, "chat_on_device_until"},
      {Operation::ChatOnDeviceHolding, "", 307, "chat_on_device_holding"},
  };
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].operation, expected[i].operation) << i;
    EXPECT_EQ(operation_name(calls[i].operation), expected[i].name);
    EXPECT_EQ(calls[i].pair, expected[i].pair) << i;
    EXPECT_EQ(calls[i].max_tokens, expected[i].tokens) << i;
    if (calls[i].operation == Operation::KeepsOnDevice) {
      EXPECT_TRUE(calls[i].messages.empty());
    } else {
      EXPECT_EQ(calls[i].messages, kAsk) << i;
    }
  }
  EXPECT_EQ(fake.pending(), 1u);  // keeps_on_device takes no reply
}

TEST(FakeChat, QueueFirstThenResponderThenFailure) {
  FakeChat fake;
  auto none = fake.chat(kAsk, 300);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "translation request: the fake chat has no answer left");

  fake.push_text("first");
  fake.push(Reply::error(Error::server("gone")));
  fake.set_responder([](const Call& call) {
    return Reply::text(call.messages.back().content + " from " +
                       std::string(operation_name(call.operation)));
  });
  EXPECT_EQ(fake.chat(kAsk, 300), "first");
  EXPECT_EQ(fake.chat_for("en-ko", kAsk, 300), std::unexpected(Error::server("gone")));
  EXPECT_EQ(fake.chat_on_device(kAsk, 300), "Hello from chat_on_device");
  EXPECT_EQ(fake.call_count(), 4u);
  fake.clear_calls();
  EXPECT_EQ(fake.call_count(), 0u);
}

TEST(FakeChat, CopiesShareScriptAndRecord) {
  FakeChat fake;
  FakeChat owned = fake;
  fake.push_text("shared");
  EXPECT_EQ(owned.chat(kAsk, 300), "shared");
  EXPECT_EQ(fake.call_count(), 1u);
}

TEST(FakeChat, TimesOutFailsAndGivesUp) {
  FakeChat fake;
  fake.push(Reply::timeout());
  auto timed_out = fake.chat_streaming_for("en-ko", kAsk, 300, nullptr);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is_timeout());

  // Nothing becomes "stopped" where the result cannot say "no answer".
  fake.push(Reply::nothing());
  EXPECT_EQ(fake.chat(kAsk, 300), std::unexpected(Error::stopped()));
  fake.push(Reply::nothing());
  auto until = fake.chat_on_device_until(kAsk, 300, [] { return false; });
  ASSERT_TRUE(until);
  EXPECT_FALSE(until->has_value());

  // A give-up test that already holds answers without taking a reply.
  fake.push_text("kept");
  EXPECT_EQ(fake.chat_draft(kAsk, 120, [] { return true; }), std::unexpected(Error::stopped()));
  auto holding = fake.chat_on_device_holding(kAsk, 300, [] { return true; });
  ASSERT_TRUE(holding);
  EXPECT_FALSE(holding->has_value());
  EXPECT_EQ(fake.pending(), 1u);
  EXPECT_EQ(fake.call_count(), 5u);
}

TEST(FakeChat, RemoteAndDeviceRoutesAreSettings) {
  FakeChat fake;
  fake.push_text("remote answer");
  auto off = fake.chat_remote(kAsk, 300);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  EXPECT_EQ(fake.pending(), 1u);
  fake.set_remote(true);
  EXPECT_EQ(fake.chat_remote(kAsk, 300).value().value_or(""), "remote answer");

  fake.set_kept_on_device({"en-ko"});
  EXPECT_TRUE(fake.keeps_on_device("en-ko"));
  EXPECT_FALSE(fake.keeps_on_device("ko-en"));
}

TEST(FakeChat, StreamsPiecesThatSplitCharacters) {
  const std::string answer = "안녕하세요 world";  // 3-byte syllables
  struct Case {
    std::size_t piece_bytes;
    std::size_t pieces;
  };
  for (const auto& c : {Case{0, 1}, Case{1, answer.size()}, Case{2, (answer.size() + 1) / 2},
                        Case{4, (answer.size() + 3) / 4}}) {
    FakeChat fake;
    fake.set_piece_bytes(c.piece_bytes);
    fake.push_text(answer);
    std::vector<std::string> pieces;
    auto got = fake.chat_streaming_for("en-ko", kAsk, 300,
                                       [&](std::string_view p) { pieces.emplace_back(p); });
    EXPECT_EQ(got, answer);
    EXPECT_EQ(pieces.size(), c.pieces) << c.piece_bytes;
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, answer);
  }

  FakeChat fake;
  fake.set_piece_bytes(1);  // explicit pieces are kept as they are
  fake.push(Reply::pieces({"\xEC\x95", "\x88\xEB\x85\x95", "!"}));
  std::vector<std::string> pieces;
  EXPECT_EQ(fake.chat_streaming(kAsk, 300, [&](std::string_view p) { pieces.emplace_back(p); }),
            "안녕!");
  EXPECT_EQ(pieces, (std::vector<std::string>{"\xEC\x95", "\x88\xEB\x85\x95", "!"}));

  // Without streaming nothing is handed out in pieces.
  fake.push_text("plain");
  EXPECT_EQ(fake.chat(kAsk, 300), "plain");
}

TEST(FakeChat, ServesSeveralThreads) {
  FakeChat fake;
  std::atomic<int> answered = 0;
  fake.set_responder([&](const Call&) {
    ++answered;
    return Reply::text("x");
  });
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = fake]() mutable {
      for (int i = 0; i < 50; ++i) (void)copy.chat(kAsk, 300);
    });
  }
  threads.clear();
  EXPECT_EQ(answered.load(), 200);
  EXPECT_EQ(fake.call_count(), 200u);
}

}  // namespace
}  // namespace lumra::translate::translator
