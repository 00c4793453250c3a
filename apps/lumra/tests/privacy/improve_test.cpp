#include "privacy/improve.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fake_service.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/service.hpp"

namespace lumra::privacy::improve {
namespace {

using base::Json;
using testing::ScopedEnv;

Candidate line(std::string source, std::string translation,
               std::optional<std::string> correction = std::nullopt) {
  return {std::move(source), std::move(translation), "en", "ko", "base", std::move(correction)};
}

TEST(Improve, KeepsCandidates) {
  Candidates c;
  EXPECT_EQ(c.add(true, line("Hello", "안녕")), 1u);
  EXPECT_EQ(c.add(true, line("Hello", "안녕")), 1u);
  EXPECT_EQ(c.add(true, line("Hello", "안녕", "안녕하세요")), 1u);
  EXPECT_EQ(c.all()[0].correction, "안녕하세요");
  EXPECT_EQ(c.add(true, line("Hello", "안녕")), 1u);
  EXPECT_EQ(c.all()[0].correction, "안녕하세요");  // a mark without one keeps it
  EXPECT_EQ(c.add(true, line("  \t", "x")), 1u);
  EXPECT_EQ(c.add(true, line("x", "")), 1u);
  for (int i = 0; i < 500; ++i) c.add(true, line("s" + std::to_string(i), "t"));
  EXPECT_EQ(c.count(), 500u);
  EXPECT_EQ(c.all().front().source, "s0");  // the 501st distinct line pushed out the oldest
  EXPECT_EQ(c.add(false, line("a", "b")), 0u);
  EXPECT_EQ(c.count(), 0u);
}

TEST(Improve, MaskingPasses) {
  Masking plain{{}, true};
  struct Case {
    const char* text;
    const char* masked;
  };
  for (const Case& c : {
           Case{"Dr. Anna Berg called 010-1234 at 10:30.", "Dr. [name] called [number] at [number]."},
           Case{"Hello Anna", "Hello [name]"},
           Case{"Anna said hello", "Anna said hello"},
           Case{"Yes, I think Paris is nice.", "Yes, I think [name] is nice."},
           Case{"Ask Dr. Smith", "Ask Dr. [name]"},
           Case{"Hi. Smith came", "Hi. Smith came"},
           Case{"version 3.5, 2024-05-01, 10:30", "version [number], [number], [number]"},
           Case{"I'm sure Émile knows", "I'm sure [name] knows"},
           Case{"mail bo@example.com or call 010-9876-5432", "mail [email] or call [number]"},
           Case{"Talk to Anna, Berg later", "Talk to [name], [name] later"},
           Case{"서울에서 Kim 만남", "서울에서 [name] 만남"},
       }) {
    EXPECT_EQ(mask_text(c.text, plain), c.masked) << c.text;
  }
  EXPECT_EQ(mask_text("Hello Anna 010-1234-5678", Masking{{}, false}), "Hello Anna 010-1234-5678");
}

TEST(Improve, GlossaryTermsAreMaskedAsNames) {
  auto t = terms("Minsu = 민수\r\nkpi -> 핵심지표\nx: y, Seoul → 서울\tab\n", {"Anna Berg", "Minsu", "B"});
  EXPECT_EQ(t, (std::vector<std::string>{"Minsu", "민수", "kpi", "핵심지표", "Seoul", "서울", "ab",
                                         "Anna Berg"}));
  Masking m{{"Minsu", "민수"}, true};
  EXPECT_EQ(mask_text("minsu 와 MINSU, 민수씨 and minsuk", m), "[name] 와 [name], [name]씨 and minsuk");
  EXPECT_EQ(mask_text("minsu와", m), "minsu와");  // a letter of any script ends no word
  // A three-letter term does not match inside a longer word; the longer of two wins.
  Masking kpi{{"kpi", "kpi review"}, true};
  EXPECT_EQ(mask_text("kpis and the KPI review", kpi), "kpis and the [name]");
  // Personal details keep their own label where the later passes would also match.
  Masking num{{"1234"}, true};
  EXPECT_EQ(mask_text("call 010-1234-5678", num), "call [number]");
  Masking mail{{"bo@example.com", "Bo"}, true};
  EXPECT_EQ(mask_text("write Bo at bo@example.com", mail), "write [name] at [email]");
}

TEST(Improve, PreviewSendableAndBatches) {
  std::vector<Candidate> cs = {line("Hello Anna", "안녕 Anna", "  "), line("x", " "),
                               line("Call 010-1234-5678", "전화", "전화해")};
  auto p = preview(cs, Masking{{}, true}, base::kVersion);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].source, "Hello [name]");
  EXPECT_EQ(p[0].correction, std::nullopt);
  EXPECT_EQ(p[1].correction, "전화해");
  EXPECT_EQ(p[1].pair, "en-ko");
  EXPECT_EQ(p[1].app_version, base::kVersion);
  EXPECT_EQ(base::dump_json(p[1].to_json()),
            R"({"source":"Call [number]","translation":"전화","correction":"전화해","pair":"en-ko","app_version":")" +
                std::string(base::kVersion) + R"(","model_id":"base"})");

  Contribution c{"a\tb\x01", " t ", std::string("\n"), "en-ko", "v", "base"};
  auto s = sendable({c, Contribution{std::string(2001, 'x'), "t", {}, "en-ko", "v", "base"},
                     Contribution{std::string(1999, 'x') + "\x02", "t", {}, "en-ko", "v", "base"}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].source, "a b");
  EXPECT_EQ(s[0].translation, "t");
  EXPECT_EQ(s[0].correction, std::nullopt);
  EXPECT_EQ(s[1].source.size(), 1999u);

  std::vector<Contribution> many(120, c);
  auto b = batches(many, "id");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].lines.size(), 50u);
  EXPECT_EQ(b[2].lines.size(), 20u);
  EXPECT_TRUE(batches({}, "id").empty());
  EXPECT_TRUE(base::dump_json(b[2].to_json()).starts_with(R"({"contributor":"id","lines":[)"));

  EXPECT_FALSE(Contribution::from_json(Json{{"source", "s"}, {"translation", "t"}}));
  auto read = Contribution::from_json(
      Json{{"source", "s"}, {"translation", "t"}, {"pair", "en-ko"}, {"app_version", "v"},
           {"model_id", "lumra"}, {"correction", nullptr}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->correction, std::nullopt);
}

TEST(Improve, RandomAndLargeTextsMaskWithoutCrashing) {
  std::mt19937 rng(107);
  const std::u32string alphabet = U"Aa Zz.!?0123456789-:,/'\"(\u00c9\u00e9\uAC00\u00b2\n@x.io";
  Masking m{{"Zz", "\uAC00\uAC00", "a"}, true};
  for (int i = 0; i < 3000; ++i) {
    std::u32string t;
    int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) t.push_back(alphabet[rng() % alphabet.size()]);
    (void)mask_text(base::text::to_utf8(t), m);
  }
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "So Anna met 010-1234-5678. ";
  std::string out = mask_text(big, m);
  EXPECT_NE(out.find("[name] met [number]"), std::string::npos);
}

struct Service {
  Service() : env("LUMRA_SERVICE_SERVER", svc.server->http_url().c_str()), policy("LUMRA_POLICY", nullptr) {
    service::set_options(svc.options());
    s.improve = true;
    s.improve_contributor = "0123456789abcdef0123456789abcdef";
  }
  ~Service() { service::set_options({}); }
  FakeService svc;
  ScopedEnv env;
  ScopedEnv policy;
  settings::Settings s;
  Candidates candidates;
  std::vector<Json> emitted;
  service::Emit emit = [this](const std::string& event, const Json& payload) {
    EXPECT_EQ(event, "improve");
    emitted.push_back(payload);
  };
};

TEST(Improve, SendsInBatches) {
  Service t;
  for (int i = 0; i < 120; ++i) t.candidates.add(true, line("line " + std::to_string(i) + " here", "t"));
  auto lines = improve_preview(t.candidates, t.s, false, {});
  ASSERT_EQ(lines.size(), 120u);
  t.svc.answer(200, R"({"stored": 50})");
  auto r = improve_send(t.candidates, t.s, lines, t.emit);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 150u);
  EXPECT_EQ(t.svc.count(), 3u);
  EXPECT_EQ(t.svc.last().target, "/v2/improve");
  EXPECT_EQ(t.candidates.count(), 0u);
  EXPECT_EQ(t.emitted.back(), 0);
}

// A later batch failing: the lines already sent leave the list, the rest stay.
TEST(Improve, PartialSendKeepsWhatWasNotSent) {
  Service t;
  for (int i = 0; i < 120; ++i) t.candidates.add(true, line("Anna said " + std::to_string(i), "t"));
  auto lines = improve_preview(t.candidates, t.s, true, {});
  ASSERT_EQ(lines.size(), 120u);
  std::atomic<int> calls = 0;
  LoopbackServer::Options o;
  o.http = [&](HttpExchange& ex) {
    int n = ++calls;
    if (n == 2) t.candidates.add(true, line("marked while sending", "t"));
    if (n < 3)
      ex.respond(200, R"({"stored": 50})");
    else
      ex.respond(429, R"({"error": "rate_limited"})");
  };
  LoopbackServer server(std::move(o));
  ScopedEnv env("LUMRA_SERVICE_SERVER", server.http_url().c_str());
  service::set_options(ServiceOptions{std::chrono::milliseconds(15000), server.ca_pem()});
  auto r = improve_send(t.candidates, t.s, lines, t.emit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "partial");
  auto left = t.candidates.all();
  ASSERT_EQ(left.size(), 21u);
  EXPECT_EQ(left.front().source, "Anna said 100");
  EXPECT_EQ(left.back().source, "marked while sending");
  EXPECT_EQ(t.emitted.back(), 21);

  // The first batch failing keeps everything and answers the service's code.
  calls = 2;
  r = improve_send(t.candidates, t.s, improve_preview(t.candidates, t.s, true, {}), t.emit);
  EXPECT_EQ(r.error(), "rate_limited");
  EXPECT_EQ(t.candidates.count(), 21u);
}

TEST(Improve, RefusesWhatCannotBeSent) {
  Service t;
  t.candidates.add(true, line("a", "b"));
  auto lines = improve_preview(t.candidates, t.s, true, {});
  settings::Settings off = t.s;
  off.improve_contributor = "";
  EXPECT_EQ(improve_send(t.candidates, off, lines, t.emit).error(), "off");
  off = t.s;
  off.improve = false;
  EXPECT_EQ(improve_send(t.candidates, off, lines, t.emit).error(), "off");
  EXPECT_TRUE(improve_preview(t.candidates, off, true, {}).empty());
  EXPECT_EQ(improve_send(t.candidates, t.s, {}, t.emit).error(), "empty");
  testing::TempDir dir;
  testing::write_file(dir / "p.json", R"({"offline": true})");
  {
    ScopedEnv p("LUMRA_POLICY", (dir / "p.json").c_str());
    EXPECT_EQ(improve_send(t.candidates, t.s, lines, t.emit).error(), "no-server");
    EXPECT_EQ(improve_delete(t.s).error(), "no-server");
  }
  {
    ScopedEnv http("LUMRA_SERVICE_SERVER", "http://127.0.0.1:1");
    EXPECT_EQ(improve_send(t.candidates, t.s, lines, t.emit).error(), "no-server");
  }
  EXPECT_EQ(t.svc.count(), 0u);
  settings::Settings none = t.s;
  none.improve_contributor = "";
  EXPECT_EQ(improve_delete(none).error(), "none");
  t.svc.answer(200, R"({"deleted": 12})");
  EXPECT_EQ(improve_delete(off), 12u);  // whether "improve" is on does not matter
  EXPECT_EQ(t.svc.last().body, R"({"contributor":"0123456789abcdef0123456789abcdef"})");
}

TEST(Improve, MarkEmitsTheCount) {
  Service t;
  EXPECT_EQ(improve_mark(t.candidates, t.s, true, Mark{"a", "b", "en", "ko", std::nullopt}, t.emit), 1u);
  EXPECT_EQ(t.candidates.all()[0].model_id, "lumra");
  improve_mark(t.candidates, t.s, std::nullopt, Mark{"c", "d", "en", "ko", "dd"}, t.emit);
  EXPECT_EQ(t.candidates.all()[1].model_id, "base");
  EXPECT_EQ(t.emitted, (std::vector<Json>{1, 2}));
  auto id = contributor_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace lumra::privacy::improve
