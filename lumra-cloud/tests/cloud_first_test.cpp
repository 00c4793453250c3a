#include "lumra/cloud/cloud_first.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::cloud {
namespace {

using namespace std::chrono_literals;
using fakes::ChatService;
using fakes::FakeTokens;
using fakes::Reply;
using translate::translator::FakeChat;
using translate::translator::Operation;

// The answer of chat_remote, with a failure shown as its text.
std::optional<std::string> remote_of(const MaybeAnswer& a) {
  if (!a) return "error: " + a.error().message();
  return *a;
}

const std::vector<Message> kAsk{Message::system("Translate."), Message::user("Hello.")};

// A cloud-first backend over a scripted local server, with one of the two clients
// pointing at a loopback chat service.
struct Rig {
  ChatService svc;
  FakeChat local;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();

  Remote api_key() {
    CloudConfig c = CloudConfig::with_key("KEY-secret");
    c.base_url = svc.url();
    c.ca_pem = svc.ca();
    c.model = "gemini-flash-lite-latest";
    c.clock = &base::real_clock();
    return Remote(*Cloud::create(c));
  }
  Remote granted() {
    tokens->push(fakes::grant("tok-SECRET", svc.url() + "/v1/models/gemini-lite"));
    vertex::VertexConfig c;
    c.ca_pem = svc.ca();
    return Remote(vertex::Vertex(c, tokens));
  }
  std::shared_ptr<Chat> server() { return std::make_shared<FakeChat>(local); }
  std::size_t local_calls() const { return local.call_count(); }
};

routes::RouteTable keeping_en_es() {
  return routes::RouteTable(routes::Routes::from_pairs(routes::built_in()));
}

TEST(CloudFirst, WithoutACloudEverythingStaysOnTheDevice) {
  Rig rig;
  CloudFirst backend(std::nullopt, rig.server());
  for (int i = 0; i < 3; ++i) rig.local.push_text("local");
  EXPECT_EQ(backend.chat(kAsk, 8), "local");
  EXPECT_EQ(backend.chat_for("en-ko", kAsk, 8), "local");
  std::string pieces;
  EXPECT_EQ(backend.chat_streaming_for("en-ko", kAsk, 8, [&](std::string_view p) { pieces += p; }),
            "local");
  EXPECT_EQ(pieces, "local");
  EXPECT_EQ(backend.last(), LastAnswer::Device);
  EXPECT_FALSE(backend.keeps_on_device("en-es"));
  EXPECT_EQ(remote_of(backend.chat_remote(kAsk, 8)), std::optional<std::string>());
  EXPECT_TRUE(backend.take_failures().empty());
  EXPECT_EQ(rig.svc.count(), 0u);
}

TEST(CloudFirst, ApiKeyClientAlwaysTriesTheCloud) {
  Rig rig;
  CloudFirst backend(rig.api_key(), rig.server());
  rig.svc.push(Reply::json(fakes::answer_json({"nube"})));
  EXPECT_EQ(backend.chat_for("en-es", kAsk, 8), "nube");
  EXPECT_EQ(backend.last(), LastAnswer::Cloud);
  rig.svc.push(Reply::sse({fakes::sse_line("nu"), fakes::sse_line("be")}));
  std::vector<std::string> pieces;
  EXPECT_EQ(backend.chat_streaming_for("en-es", kAsk, 8,
                                       [&](std::string_view p) { pieces.emplace_back(p); }),
            "nube");
  EXPECT_EQ(pieces, (std::vector<std::string>{"nu", "be"}));
  EXPECT_EQ(rig.svc.seen()[1].target,
            "/v1beta/models/gemini-flash-lite-latest:streamGenerateContent?alt=sse");
  EXPECT_FALSE(backend.keeps_on_device("en-es"));
  EXPECT_EQ(remote_of(backend.chat_remote(kAsk, 8)), std::optional<std::string>());
  EXPECT_EQ(rig.local_calls(), 0u);
}

TEST(CloudFirst, RouteTableKeepsPairsOnTheDevice) {
  Rig rig;
  CloudFirst backend(rig.granted(), rig.server(), keeping_en_es());
  rig.svc.push(Reply::json(fakes::answer_json({"cloud"})));
  EXPECT_EQ(backend.chat_for("en-ko", kAsk, 8), "cloud");
  EXPECT_EQ(backend.last(), LastAnswer::Cloud);
  rig.local.push_text("device");
  rig.local.push_text("device");
  EXPECT_EQ(backend.chat_for("es-en", kAsk, 8), "device");
  EXPECT_EQ(backend.last(), LastAnswer::Device);
  EXPECT_EQ(backend.chat_streaming_for("en-es", kAsk, 8, {}), "device");
  EXPECT_TRUE(backend.keeps_on_device("en-es"));
  EXPECT_FALSE(backend.keeps_on_device("en-ko"));
  EXPECT_EQ(rig.svc.count(), 1u);
  // On-device operations never leave the device.
  rig.local.push_text("d");
  rig.local.push_text("d");
  EXPECT_EQ(backend.chat_on_device(kAsk, 8), "d");
  EXPECT_EQ(backend.chat_draft(kAsk, 8, [] { return false; }), "d");
  EXPECT_EQ(rig.svc.count(), 1u);
  EXPECT_EQ(backend.last(), LastAnswer::Device);
}

TEST(CloudFirst, CountsCloudFailuresAndFallsBack) {
  Rig rig;
  CloudFirst backend(rig.granted(), rig.server(), keeping_en_es());
  rig.svc.push(Reply::status_only(400));
  rig.svc.push(Reply::status_only(403));
  rig.local.push_text("local 1");
  rig.local.push_text("local 2");
  EXPECT_EQ(backend.chat(kAsk, 8), "local 1");
  EXPECT_EQ(backend.chat_for("en-ko", kAsk, 8), "local 2");
  EXPECT_EQ(backend.in_a_row(), 2u);
  EXPECT_EQ(backend.last(), LastAnswer::FellBack);
  auto failures = backend.take_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].message, "translation request: vertex: HTTP 400");
  EXPECT_EQ(failures[1].kind(), "http-403");
  EXPECT_TRUE(backend.take_failures().empty());

  // The server's own error reaches the caller.
  rig.svc.push(Reply::status_only(400));
  rig.local.push(translate::translator::Reply::error(Error::server("down")));
  auto both = backend.chat(kAsk, 8);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "translation server: down");

  rig.svc.push(Reply::json(fakes::answer_json({"back"})));
  EXPECT_EQ(backend.chat(kAsk, 8), "back");
  EXPECT_EQ(backend.in_a_row(), 0u);
  EXPECT_EQ(backend.last(), LastAnswer::Cloud);
}

TEST(CloudFirst, BrokenStreamHandsOnTheServersPiecesAfterTheCloudsOnes) {
  Rig rig;
  CloudFirst backend(rig.api_key(), rig.server());
  // The head promises more than is sent before the connection closes.
  Reply cut = Reply::sse({fakes::sse_line("uno"), fakes::sse_line("dos")});
  cut.head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 5000\r\n\r\n";
  rig.svc.push(cut);
  rig.local.push(translate::translator::Reply::pieces({"one", " two"}));
  std::vector<std::string> pieces;
  EXPECT_EQ(backend.chat_streaming_for("en-ko", kAsk, 8,
                                       [&](std::string_view p) { pieces.emplace_back(p); }),
            "one two");
  EXPECT_EQ(pieces, (std::vector<std::string>{"uno", "dos", "one", " two"}));
  auto failures = backend.take_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind(), "closed") << failures[0].message;
  EXPECT_EQ(backend.last(), LastAnswer::FellBack);
}

TEST(CloudFirst, ChatRemoteUsesOnlyTheGrantedClient) {
  Rig rig;
  CloudFirst backend(rig.granted(), rig.server(), keeping_en_es());
  rig.svc.push(Reply::status_only(400));
  EXPECT_EQ(remote_of(backend.chat_remote(kAsk, 8)), std::optional<std::string>());
  EXPECT_EQ(backend.in_a_row(), 0u);
  EXPECT_EQ(backend.last(), LastAnswer::Device);
  EXPECT_TRUE(backend.take_failures().empty());
  rig.svc.push(Reply::json(fakes::answer_json({"remote"})));
  EXPECT_EQ(remote_of(backend.chat_remote(kAsk, 8)), std::optional<std::string>("remote"));
  EXPECT_EQ(backend.last(), LastAnswer::Cloud);
  EXPECT_EQ(rig.local_calls(), 0u);
}

TEST(CloudFirst, KeepsSixtyFourFailuresButCountsThemAll) {
  Rig rig;
  CloudFirst backend(rig.api_key(), rig.server());
  auto start = base::real_clock().now();
  for (int i = 0; i < 65; ++i) backend.fell_back(Error::request("HTTP 500"), start);
  EXPECT_EQ(backend.in_a_row(), 65u);
  EXPECT_EQ(backend.take_failures().size(), 64u);
}

TEST(CloudFirst, FailureKinds) {
  struct Case {
    const char* message;
    const char* kind;
  };
  for (Case c : {Case{"translation request: HTTP 429", "http-429"},
                 Case{"translation request: vertex: HTTP 401", "http-401"},
                 Case{"translation request: cloud sign-in: HTTP 503", "token-http-503"},
                 Case{"translation request: cloud sign-in: offline", "token"},
                 Case{"translation request: HTTP x, timed out", "timeout"},
                 Case{"translation request: HTTP x", "network"},
                 Case{"translation request: Operation timed out after 15000 ms", "timeout"},
                 Case{"translation request: no answer in time", "timeout"},
                 Case{"translation request: took too long", "timeout"},
                 Case{"translation request: connection closed", "closed"},
                 Case{"translation request: Couldn't connect to server", "network"}})
    EXPECT_EQ((Failure{c.message, {}}).kind(), c.kind) << c.message;
}

// Each way a real cloud call fails, as the health watcher will class it.
TEST(CloudFirst, RealFailuresFallBackWithTheirKinds) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    const char* kind;
  };
  std::vector<Case> cases{
      {"status", [](Rig& r) { r.svc.push(Reply::status_only(404)); }, "http-404"},
      {"credential",
       [](Rig& r) {
         r.tokens->push(std::unexpected(tokens::credential_error("HTTP 503 from sign-in")));
       },
       "token-http-503"},
      {"credential",
       [](Rig& r) { r.tokens->push(std::unexpected(tokens::credential_error("refused"))); },
       "token"},
      {"stall", [](Rig& r) { r.svc.push(Reply::stalled(3s)); }, "timeout"},
      {"cut",
       [](Rig& r) {
         Reply cut = Reply::sse({"{\"cand"});
         cut.head = "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n";
         r.svc.push(cut);
       },
       "closed"},
      {"gone", [](Rig& r) { r.svc.server().stop(); }, "network"},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.arrange(rig);
    rig.tokens->push(fakes::grant("tok-SECRET", rig.svc.url() + "/v1/models/m"));
    vertex::VertexConfig vc;
    vc.ca_pem = rig.svc.ca();
    // Only the stall waits for the time-out; the rest must fail for their own reason
    // however slow the machine.
    vc.response_timeout = std::string_view(c.kind) == "timeout" ? 300ms : 30s;
    CloudFirst backend(Remote(vertex::Vertex(vc, rig.tokens)), rig.server(), keeping_en_es());
    rig.local.push_text("local");
    EXPECT_EQ(backend.chat_for("en-ko", kAsk, 8), "local") << c.name;
    auto failures = backend.take_failures();
    ASSERT_EQ(failures.size(), 1u) << c.name;
    EXPECT_EQ(failures[0].kind(), c.kind) << c.name << ": " << failures[0].message;
    EXPECT_EQ(failures[0].message.find("tok-SECRET"), std::string::npos) << failures[0].message;
  }
}

}  // namespace
}  // namespace lumra::cloud
