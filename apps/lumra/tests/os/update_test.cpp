#include "os/update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <random>

#include <fmt/format.h>
#include <sodium.h>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "os/minisign.hpp"

namespace lumra::os::update {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signer made for the test with minisign; its secret key never leaves the folder.
struct Signer {
  explicit Signer(const testing::TempDir& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    auto r = testing::run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
    if (!r.ok()) throw std::runtime_error("minisign -G: " + r.err);
  }
  // The feed's form of a signature of `file`: base64 of the signature file.
  std::string sign(const fs::path& file, const std::string& trusted, bool legacy = false) const {
    std::vector<std::string> args = {"minisign", "-S", "-s", sec.string(), "-m", file.string(),
                                     "-x", file.string() + ".minisig", "-t", trusted};
    if (legacy) args.push_back("-l");
    auto r = testing::run(args);
    if (!r.ok()) throw std::runtime_error("minisign -S: " + r.err);
    return base64(read_file(file.string() + ".minisig"));
  }
  std::string pubkey() const { return base64(read_file(pub)); }
  fs::path pub, sec;
};

struct Feed {
  Feed() : signer(dir, "good"), other(dir, "other") {
    write_file(dir / "package", "#!/bin/sh\necho new lumra\n");
    testing::LoopbackServer::Options o;
    o.http = [this](testing::HttpExchange& ex) {
      std::string target(ex.request().target());
      std::string feed_body;
      {
        std::lock_guard lk(mu);
        targets.push_back(target);
        feed_body = feed;
      }
      if (target.starts_with("/latest.json")) return ex.respond(200, feed_body);
      if (target == "/package") return ex.respond(200, read_file(dir / "package"), "application/octet-stream");
      if (target == "/big-feed") return ex.respond(200, std::string(2 * kLargestFeed, ' '));
      if (target == "/endless-feed" || target == "/endless-package") {
        // No length in the head: only the reader's own limit ends it (or 32 MiB).
        ex.start_body(200, "application/octet-stream");
        const std::string piece(1 << 16, ' ');
        for (int i = 0; i < 512 && ex.send_raw(piece); ++i) {
        }
        return;
      }
      if (target == "/truncated")
        return ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n#!/bin/sh\n");
      ex.respond(404, "{}");
    };
    server = std::make_unique<testing::LoopbackServer>(std::move(o));
    write_file(dir / "lumra", "old program");
  }
  void offer(const std::string& version, const std::string& path, const std::string& signature) {
    Json f = {{"version", version},
              {"notes", "Faster captions"},
              {"pub_date", "2024-05-01T10:30:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", server->http_url() + path}, {"signature", signature}}}}}};
    std::lock_guard lk(mu);
    feed = f.dump();
  }
  Context context() {
    Context c;
    c.config = Json{{"endpoints", {server->http_url() + "/latest.json?v={{current_version}}"}},
                    {"pubkey", signer.pubkey()}};
    c.policy = [] { return privacy::Policy{}; };
    c.refresh = [this] { ++refreshed; };
    c.emit = [this](const std::string& e, const Json& p) {
      std::lock_guard lk(mu);
      emitted.emplace_back(e, p);
    };
    c.restart = [this] { ++restarted; };
    c.target = dir / "lumra";
    c.ca_pem = server->ca_pem();
    c.platform = "linux-x86_64";
    c.current_version = "0.1.6";
    return c;
  }

  testing::TempDir dir;
  Signer signer;
  Signer other;
  std::mutex mu;
  std::string feed = R"({"version": "0.1.6"})";
  std::vector<std::string> targets;
  std::vector<std::pair<std::string, Json>> emitted;
  std::atomic<int> refreshed = 0;
  std::atomic<int> restarted = 0;
  std::unique_ptr<testing::LoopbackServer> server;
};

TEST(Updates, VersionsAndFeeds) {
  EXPECT_EQ(compare_versions("0.1.7", "0.1.6"), 1);
  EXPECT_EQ(compare_versions("0.1.6", "0.1.6"), 0);
  EXPECT_EQ(compare_versions("0.2.0-beta", "0.2.0"), -1);
  EXPECT_EQ(compare_versions("0.10.0", "0.9.9"), 1);
  EXPECT_EQ(compare_versions("x", "0.1.6"), std::nullopt);
  auto u = read_feed(R"({"version":"0.1.7","pub_date":"2024-05-01T10:30:00.5+09:00",
                         "platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
                     "linux-x86_64", "0.1.6");
  ASSERT_TRUE(u && *u);
  EXPECT_EQ((*u)->date, "2024-05-01 10:30:00 +09:00");
  EXPECT_EQ((*u)->notes, std::nullopt);
  EXPECT_EQ(base::dump_json(info(**u)),
            R"({"current":"0.1.6","version":"0.1.7","notes":null,"date":"2024-05-01 10:30:00 +09:00"})");
  auto same = read_feed(R"({"version":"0.1.6"})", "linux-x86_64", "0.1.6");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  EXPECT_FALSE(read_feed(R"({"version":"0.1.7","platforms":{}})", "linux-x86_64", "0.1.6"));
  EXPECT_FALSE(read_feed("[]", "linux-x86_64", "0.1.6"));
  std::mt19937 rng(106);
  std::string text = R"({"version":"0.1.7","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})";
  for (int i = 0; i < 2000; ++i) {
    std::string t = text;
    for (int n = 0; n < 3; ++n) t[rng() % t.size()] = static_cast<char>(rng() % 128);
    (void)read_feed(t, "linux-x86_64", "0.1.6");
  }
  std::string big = R"({"version":"0.1.7","notes":")" + std::string(100000, 'n') +
                    R"(","platforms":{"linux-x86_64":{"url":"https://h/p"}}})";
  EXPECT_EQ((*read_feed(big, "linux-x86_64", "0.1.6"))->notes->size(), 100000u);
}

TEST(Updates, WhenUpdatesAreConfigured) {
  ScopedEnv endpoint("LUMRA_UPDATE_ENDPOINT", nullptr);
  ScopedEnv check("LUMRA_UPDATE_CHECK", nullptr);
  EXPECT_FALSE(configured(Json{{"endpoints", {"https://x/latest.json"}}, {"pubkey", "  "}}));
  EXPECT_FALSE(configured(Json::object()));
  EXPECT_TRUE(configured(Json{{"endpoints", {"https://x/latest.json"}}, {"pubkey", "k"}}));
  EXPECT_FALSE(configured(Json{{"pubkey", "k"}}));
  {
    ScopedEnv set("LUMRA_UPDATE_ENDPOINT", "https://y/latest.json");
    EXPECT_TRUE(configured(Json{{"pubkey", "k"}}));
    EXPECT_FALSE(configured(Json{{"pubkey", ""}}));
    Context c;
    c.config = Json{{"pubkey", "k"}, {"endpoints", {"https://x/latest.json"}}};
    c.policy = [] { return privacy::Policy{}; };
    Updates u(c);
    EXPECT_EQ(u.endpoints(), std::vector<std::string>{"https://y/latest.json"});
  }
  Context c;
  c.config = Json{{"pubkey", "k"}, {"endpoints", {"https://x/latest.json"}}};
  c.policy = [] { return privacy::Policy{}; };
  EXPECT_TRUE(checks_at_start(c));
  {
    ScopedEnv off("LUMRA_UPDATE_CHECK", "0");
    EXPECT_FALSE(checks_at_start(c));
  }
  {
    ScopedEnv bad("LUMRA_UPDATE_ENDPOINT", "not a url");
    Updates u(c);
    EXPECT_EQ(u.check().error(), "LUMRA_UPDATE_ENDPOINT: not a url is not an absolute URL");
  }
  c.policy = [] {
    privacy::Policy p;
    p.offline = true;
    return p;
  };
  EXPECT_FALSE(checks_at_start(c));
  EXPECT_EQ(Updates(c).check().error(), "updates are managed by your administrator");
  c.policy = [] { return privacy::Policy{}; };
  c.config["pubkey"] = "";
  EXPECT_EQ(Updates(c).check().error(), "updates are not configured in this build");
  EXPECT_FALSE(configured(bundled()));  // this build carries no signer's key
}

TEST(Updates, ChecksKeepWhatIsPending) {
  ScopedEnv endpoint("LUMRA_UPDATE_ENDPOINT", nullptr);
  Feed f;
  Updates u(f.context());
  auto none = u.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(f.targets.back(), "/latest.json?v=0.1.6");
  f.offer("0.1.7", "/package", f.signer.sign(f.dir / "package", "version:0.1.7"));
  auto found = u.check();
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());
  EXPECT_EQ((**found)["version"], "0.1.7");
  EXPECT_EQ((**found)["date"], "2024-05-01 10:30:00 +00:00");
  EXPECT_EQ(u.pending_version(), "0.1.7");
  EXPECT_EQ(u.update_status(), *found);
  // A later check that finds nothing newer clears it.
  f.offer("0.1.6", "/package", "");
  ASSERT_TRUE(u.check());
  EXPECT_EQ(u.update_status(), std::nullopt);
  EXPECT_EQ(u.pending_version(), std::nullopt);
  EXPECT_GE(f.refreshed.load(), 3);

  f.offer("0.1.7", "/package", "s");
  u.check_at_startup();
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lk(f.mu);
      if (!f.emitted.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lk(f.mu);
  ASSERT_EQ(f.emitted.size(), 1u);
  EXPECT_EQ(f.emitted[0].first, "update-available");
  EXPECT_EQ(f.emitted[0].second["version"], "0.1.7");
}

TEST(Updates, InstallsOnlyWhatTheSignatureHolds) {
  ScopedEnv endpoint("LUMRA_UPDATE_ENDPOINT", nullptr);
  Feed f;
  const std::string good = f.signer.sign(f.dir / "package", "version:0.1.7 file:lumra");
  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    const char* code;
  };
  std::vector<Case> cases = {
      {"another key", "/package", f.other.sign(f.dir / "package", "version:0.1.7"), "verify"},
      {"no signature", "/package", "", "verify"},
      {"not base64", "/package", "%%%", "verify"},
      {"another version", "/package", f.signer.sign(f.dir / "package", "version:0.1.8"), "verify"},
      {"no version", "/package", f.signer.sign(f.dir / "package", "timestamp:1"), "verify"},
      {"truncated", "/truncated", good, "download"},
      {"missing", "/nothing", good, "download"},
  };
  for (const auto& c : cases) {
    Updates u(f.context());
    f.offer("0.1.7", c.path, c.signature);
    ASSERT_TRUE(u.check()) << c.name;
    ::testing::internal::CaptureStderr();
    auto r = u.update_install();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.code) << c.name;
    EXPECT_TRUE(err.starts_with("update 0.1.7 not installed: ")) << err;
    EXPECT_EQ(read_file(f.dir / "lumra"), "old program") << c.name;  // nothing replaced
    EXPECT_EQ(u.pending_version(), std::nullopt) << c.name;         // no longer pending
  }
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << e.path();
  EXPECT_EQ(f.restarted.load(), 0);

  // Nothing pending: "other", and nothing on standard error.
  Updates idle(f.context());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(idle.update_install().error(), "other");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  for (bool legacy : {false, true}) {
    write_file(f.dir / "lumra", "old program");
    Updates u(f.context());
    f.offer("0.1.7", "/package", f.signer.sign(f.dir / "package", "version:0.1.7", legacy));
    ASSERT_TRUE(u.check());
    auto r = u.update_install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(f.dir / "lumra"), read_file(f.dir / "package"));
    struct stat st {};
    ASSERT_EQ(::stat((f.dir / "lumra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  EXPECT_EQ(f.restarted.load(), 2);
}

TEST(Updates, AFeedOrAPackagePastItsLimitIsRefused) {
  ScopedEnv endpoint("LUMRA_UPDATE_ENDPOINT", nullptr);
  Feed f;
  for (const char* feed : {"/big-feed", "/endless-feed"}) {
    Context c = f.context();
    c.config["endpoints"] = {f.server->http_url() + feed};
    auto r = Updates(c).check();
    ASSERT_FALSE(r) << feed;
    EXPECT_EQ(r.error(), fmt::format("the answer is longer than {} bytes", kLargestFeed)) << feed;
  }
  const std::string signature = f.signer.sign(f.dir / "package", "version:0.1.7");
  const std::uint64_t size = fs::file_size(f.dir / "package");
  struct Case {
    const char* path;
    std::uint64_t limit;
    bool installs;
  };
  for (const Case& c : {Case{"/package", size - 1, false}, Case{"/endless-package", size, false},
                        Case{"/package", size, true}}) {
    write_file(f.dir / "lumra", "old program");
    Context ctx = f.context();
    ctx.largest_package = c.limit;
    Updates u(ctx);
    f.offer("0.1.7", c.path, signature);
    ASSERT_TRUE(u.check()) << c.path;
    ::testing::internal::CaptureStderr();
    auto r = u.update_install();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.has_value(), c.installs) << c.path << " at " << c.limit << ": " << err;
    if (c.installs) continue;
    EXPECT_EQ(r.error(), "download");
    EXPECT_NE(err.find(fmt::format("the package is larger than {} bytes", c.limit)),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file(f.dir / "lumra"), "old program");
  }
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << e.path();
}

TEST(Updates, MinisignReadersRefuseDamagedText) {
  testing::TempDir dir;
  Signer s(dir, "k");
  write_file(dir / "f", "data");
  auto sig_text = *minisign::decode_base64(s.sign(dir / "f", "version:1.0.0"));
  auto key = minisign::parse_public_key(read_file(s.pub));
  ASSERT_TRUE(key);
  auto sig = minisign::parse_signature(sig_text);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(minisign::verify_file(*key, *sig, dir / "f"));
  EXPECT_EQ(minisign::signed_version(*sig), "1.0.0");
  auto changed = *sig;
  changed.trusted_comment = "version:2.0.0";
  EXPECT_FALSE(minisign::verify_file(*key, changed, dir / "f"));
  write_file(dir / "f", "datA");
  EXPECT_FALSE(minisign::verify_file(*key, *sig, dir / "f"));
  std::mt19937 rng(27);
  for (int i = 0; i < 2000; ++i) {
    std::string t = sig_text;
    for (int n = 0; n < 2; ++n) t[rng() % t.size()] = static_cast<char>(rng() % 128);
    (void)minisign::parse_signature(t);
    (void)minisign::parse_public_key(t);
  }
  EXPECT_FALSE(minisign::parse_signature(std::string(100000, 'a')));
}

}  // namespace
}  // namespace lumra::os::update
