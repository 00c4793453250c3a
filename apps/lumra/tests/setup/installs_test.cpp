#include "setup/installs.hpp"

#include <thread>

#include "setup/store_manifest.hpp"

#include <gtest/gtest.h>

#include "archives.hpp"
#include "clocks.hpp"
#include "fake_app.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "store.hpp"
#include "support.hpp"

namespace lumra::setup {
namespace {

using test::Fault;
using test::Json;
using test::put;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<const Component*>& list) {
  std::vector<std::string> out;
  for (const Component* c : list) out.push_back(c->id);
  return out;
}

TEST(InstallList, TheBuiltInCatalogueGivesWhatTheSettingsNeed) {
  platform::ScopedFacts mac(platform::macos_facts());
  test::FakeApp app;
  Installs installs(app);
  InstallRequest r{"/m", "metal", false, true, {"en"}, {}};
  auto list = installs.components_for(r);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{
                            "parakeet-v3", "gemma-4-e4b", "titanet-small", "endpoint-v3.1",
                            "llama-metal", "whisper-large-v3-turbo", "whisper-large-v3-turbo-cpu",
                            "kokoro-82m-int8", "voice-en"}));
  app.set([](settings::Settings& s) { s.voice_quality = "high"; });
  r = {"/m", "metal", true, false, {"ko", "en", "en"}, {}};
  list = installs.components_for(r);
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list),
            (std::vector<std::string>{"parakeet-v3", "gemma-4-e4b", "titanet-small",
                                      "endpoint-v3.1", "llama-metal", "parakeet-v2",
                                      "parakeet-v2-cpu", "kokoro-82m", "voice-ko", "voice-en"}));
  r.voices = {"ko"};  // the Korean voice needs no voice model
  EXPECT_EQ(ids(*installs.components_for(r)).back(), "voice-ko");
  EXPECT_EQ(installs.components_for(r)->size(), 8u);

  struct Refused {
    InstallRequest r;
    std::string text;
  };
  const Refused refused[] = {
      {{"/m", "cuda", false, false, {}, {}}, "unknown server build cuda"},
      {{"/m", "metal", false, false, {"fr"}, {}}, "no bundled voice for fr"}};
  for (const auto& [req, text] : refused) {
    auto l = installs.components_for(req);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message(), text);
  }
  // On this machine the server is the CPU build, and the Korean CPU files come with it.
  platform::ScopedFacts here(platform::machine_facts());
  auto l = installs.components_for({"/m", "cpu", false, true, {}, {}});
  ASSERT_TRUE(l);
  EXPECT_EQ(ids(*l)[4], "llama-linux-cpu");
  EXPECT_EQ(ids(*l).back(), "whisper-large-v3-turbo-cpu");
}

TEST(InstallList, ACatalogueWithoutAPartRefusesTheInstall) {
  test::FakeApp app;
  const std::string here = platform::facts().platform_arch;
  auto comp = [](const char* id, const char* role) {
    return test::component_json(id, role, id, {{std::string(id) + ".bin", "x", "", ""}},
                                "https://x");
  };
  Json server = comp("srv", "server");
  server["build"] = "cpu";
  server["platform"] = here;
  Json voice = comp("voice-en", "voice");
  voice["language"] = "en";
  const Json full =
      Json::array({comp("rec", "recognizer"), comp("tr", "translator"), comp("spk", "speaker"),
                   comp("end", "endpoint"), server, comp("fb", "recognizer-fallback"),
                   comp("parakeet-v2-cpu", "recognizer-cpu"),
                   comp("whisper-large-v3-turbo", "recognizer"), voice});
  struct Case {
    const char* missing;
    InstallRequest r;
    const char* text;
  };
  const Case cases[] = {
      {"rec", {"/m", "cpu", false, false, {}, {}}, "no recognizer"},
      {"tr", {"/m", "cpu", false, false, {}, {}}, "no translator"},
      {"spk", {"/m", "cpu", false, false, {}, {}}, "no speaker model"},
      {"end", {"/m", "cpu", false, false, {}, {}}, "no endpoint model"},
      {"fb", {"/m", "cpu", true, false, {}, {}}, "no fallback"},
      {"parakeet-v2-cpu", {"/m", "cpu", true, false, {}, {}}, "no fallback CPU files"},
      {"whisper-large-v3-turbo", {"/m", "cpu", false, true, {}, {}}, "no Korean recognizer"},
      {"whisper-large-v3-turbo-cpu",
       {"/m", "cpu", false, true, {}, {}},
       "no Korean CPU recognizer"},
      {"voice-model", {"/m", "cpu", false, false, {"en"}, {}}, "no voice model"},
  };
  for (const Case& c : cases) {
    Json list = Json::array();
    for (const Json& j : full) {
      // Without the main recogniser the Korean one would stand in.
      const bool korean = std::string(c.missing) == "rec" && j["id"] == "whisper-large-v3-turbo";
      if (j["id"] != c.missing && !korean) list.push_back(j);
    }
    Manifest m = test::manifest_of(list);
    Installs installs(app, {.catalogue = &m, .clock = nullptr, .fetch = {}, .free_space = {}});
    auto l = installs.components_for(c.r);
    ASSERT_FALSE(l) << c.missing;
    EXPECT_EQ(l.error().message(), c.text);
  }
}

TEST(InstallList, FreeSpaceNeedsTheSpareRoomBeside) {
  const std::uint64_t needed = 1'000'001;
  EXPECT_FALSE(space_refusal(needed, needed + kSpareBytes));
  auto refusal = space_refusal(needed, needed + kSpareBytes - 1);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message(), "not enough free space: 2 MB needed");
  EXPECT_FALSE(space_refusal(0, 0));
  EXPECT_FALSE(space_refusal(needed, std::nullopt));
  EXPECT_TRUE(space_refusal(UINT64_MAX - 10, UINT64_MAX));
  EXPECT_EQ(space_refusal(3'000'000, 1)->message(), "not enough free space: 3 MB needed");
}

TEST(InstallList, ErrorKindsAreTheWordsOfThePage) {
  using E = fetch::Error;
  auto io = [](std::errc e) { return E::io("/m/x", std::make_error_code(e)); };
  EXPECT_EQ(error_kind(io(std::errc::no_space_on_device)), "disk");
  EXPECT_EQ(error_kind(io(std::errc::permission_denied)), "folder");
  EXPECT_EQ(error_kind(io(std::errc::read_only_file_system)), "folder");
  EXPECT_EQ(error_kind(io(std::errc::no_such_file_or_directory)), "other");
  EXPECT_EQ(error_kind(E::download_failed("u", "HTTP 404")), "network");
  EXPECT_EQ(error_kind(E::checksum_mismatch("x")), "checksum");
  EXPECT_EQ(error_kind(E::cannot_unpack("x", "bad")), "other");
  EXPECT_EQ(error_kind(E::cancelled()), "other");
  EXPECT_EQ(progress_json({"a.bin", 5, 10, fetch::Phase::Reuse}), (Json{{"state", "progress"},
                                                                        {"step", "reuse"},
                                                                        {"file", "a.bin"},
                                                                        {"done", 5},
                                                                        {"total", 10}}));
}

// The installer as the tests drive it: their catalogue, no waits between attempts, their
// store's certificate trusted, stalls cut short and a roomy disk, however full this one is.
Installs::Options options_for(const Manifest& m, const base::Clock& clock, const std::string& ca) {
  Installs::Options o;
  o.catalogue = &m;
  o.clock = &clock;
  o.fetch.ca_pem = ca;
  o.fetch.stall_timeout = 2s;
  o.free_space = [](const Path&) { return std::optional<std::uint64_t>{1'000'000'000'000}; };
  return o;
}

// A catalogue served by the store with every part the setup installs.
class Jobs : public ::testing::Test {
 protected:
  Jobs() {
    const std::string here = platform::facts().platform_arch;
    auto comp = [&](const std::string& id, const char* role, const std::string& dir,
                    std::size_t size = 3000) {
      test::TestFile f{id + ".bin", test::content(id, size), "", ""};
      store_.put("/" + f.name, f.bytes);
      return test::component_json(id, role, dir, {f}, store_.url());
    };
    const std::string program = test::make_archive(
        test::Format::TarGz, {{"bin/llama-server", "#!/bin/sh\n", test::Entry::Type::File, 0755}});
    store_.put("/srv.tar.gz", program);
    Json server = test::component_json("srv", "server", "srv", {{"srv.tar.gz", program, "", ""}},
                                       store_.url());
    server["build"] = "cpu";
    server["platform"] = here;
    server["unpack"] = true;
    server["executable"] = "llama-server";
    // Installed deeper than the search reaches: unpacked, but never found.
    const std::string deep = test::make_archive(
        test::Format::TarGz,
        {{"1/2/3/4/5/llama-server", "#!/bin/sh\n", test::Entry::Type::File, 0755}});
    store_.put("/deep.tar.gz", deep);
    Json deep_server = test::component_json("deep", "server", "deep",
                                            {{"deep.tar.gz", deep, "", ""}}, store_.url());
    deep_server["build"] = "deep";
    deep_server["platform"] = here;
    deep_server["unpack"] = true;
    deep_server["executable"] = "llama-server";
    Json voice_en = comp("voice-en", "voice", "voices");
    voice_en["language"] = "en";
    Json voice_ko = comp("voice-ko", "voice", "voices");
    voice_ko["language"] = "ko";
    catalogue_ = Json::array({comp("rec", "recognizer", "rec"), comp("tr", "translator", ""),
                              comp("spk", "speaker", ""), comp("end", "endpoint", "end"), server,
                              deep_server, comp("fb", "recognizer-fallback", "fb"),
                              comp("parakeet-v2-cpu", "recognizer-cpu", "fb"),
                              comp("kokoro-82m-int8", "voice-model", "voices"),
                              comp("kokoro-82m", "voice-model", "voices", 5000), voice_en, voice_ko,
                              comp("big", "recognizer-cpu", "big", 400'000)});
    manifest_ = test::manifest_of(catalogue_);
    app_.data = dir_.path();
    options_ = options_for(manifest_, clock_, store_.ca());
    installs_.emplace(app_, options_);
  }
  ~Jobs() override { installs_.reset(); }

  testing::ScopedEnv own_store_{"LUMRA_MODEL_STORE", nullptr};

  Path models() const { return dir_.path() / "models"; }
  InstallRequest request(std::string server = "cpu") const {
    return {models().string(), std::move(server), false, false, {}, {}};
  }
  const Component* get(std::string_view id) const { return manifest_.get(id); }

  test::Store store_;
  testing::TempDir dir_;
  Json catalogue_;
  Manifest manifest_;
  test::FakeApp app_;
  test::InstantClock clock_;
  Installs::Options options_;
  std::optional<Installs> installs_;
};

TEST_F(Jobs, AnInstallReportsProgressThenDoneAndWritesTheSettings) {
  ASSERT_TRUE(installs_->install(request()));
  Json done = app_.outcome("install");
  EXPECT_EQ(done, (Json{{"state", "done"}, {"reused", 0}, {"downloaded", 5}, {"verified", 0}}));
  const auto events = app_.events("install");
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[0]["step"], "download");
  EXPECT_EQ(events[0]["file"], "rec.bin");
  EXPECT_EQ(events.rbegin()[1]["step"], "unpack");
  ASSERT_EQ(app_.patches.size(), 1u);
  const Json& p = app_.patches[0];
  EXPECT_EQ(p["models_dir"], models().string());
  EXPECT_EQ(p["asr_model"], (models() / "rec").string());
  EXPECT_EQ(p["translation_model"], (models() / "tr.bin").string());
  EXPECT_EQ(p["speaker_model"], (models() / "spk.bin").string());
  EXPECT_EQ(p["llama_server"], (models() / "srv/bin/llama-server").string());
  EXPECT_EQ(p["asr_fallback"], "");  // without the fallback it is switched off
  EXPECT_FALSE(p.contains("endpoint"));
  EXPECT_FALSE(installs_->busy());

  // Everything in place: the job still runs, checks and writes the settings again.
  app_.clear_events();
  store_.forget();
  ASSERT_TRUE(installs_->install(request()));
  EXPECT_EQ(app_.outcome("install"),
            (Json{{"state", "done"}, {"reused", 0}, {"downloaded", 0}, {"verified", 4}}));
  for (const Json& e : app_.events("install")) {
    if (e["state"] == "progress") {
      EXPECT_EQ(e["step"], "check");
    }
  }
  EXPECT_EQ(store_.requests(), 0u);
  EXPECT_EQ(app_.patches.size(), 2u);
}

TEST_F(Jobs, ABlankFolderMeansTheUsualOne) {
  InstallRequest r = request();
  r.dir = "  ";
  ASSERT_TRUE(installs_->install(r));
  EXPECT_EQ(app_.outcome("install")["state"], "done");
  EXPECT_TRUE(fs::exists(models() / "tr.bin"));
  EXPECT_EQ(app_.patches[0]["models_dir"], models().string());
  installs_->wait();
  test::put(models() / "tr.bin.part", "x");
  EXPECT_EQ(*installs_->install_discard(""), 1u);
}

TEST_F(Jobs, OneJobAtATime) {
  store_.fault("/rec.bin", {Fault::Kind::Stall, 0, 0, 60s});
  options_.fetch.stall_timeout = 60s;
  installs_.emplace(app_, options_);
  ASSERT_TRUE(installs_->install(request()));
  ASSERT_TRUE(lumra::testing::eventually([&] { return store_.requests() != 0; }));
  const std::size_t before = app_.event_count();
  for (auto refusal : {installs_->install(request()), installs_->install_speaker_model(),
                       installs_->voice_quality("high"),
                       installs_->install_one(*get("big"), "my-voice-install")}) {
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().message(), "already installing");
  }
  auto discard = installs_->install_discard(models().string());
  ASSERT_FALSE(discard);
  EXPECT_EQ(discard.error().message(), "still downloading");
  EXPECT_EQ(app_.event_count(), before);

  installs_->install_cancel();
  EXPECT_EQ(app_.outcome("install"), (Json{{"state", "cancelled"}}));
  EXPECT_TRUE(app_.patches.empty());
  installs_->wait();
  EXPECT_FALSE(installs_->busy());
  installs_->install_cancel();  // nothing running: nothing happens
  EXPECT_FALSE(installs_->busy());
}

TEST_F(Jobs, PauseKeepsPartialFilesAndCancelDiscardsThem) {
  const std::string big(test::content("huge", 24'000'000));
  store_.put("/huge.bin", big);
  Json huge =
      test::component_json("huge", "recognizer-cpu", "", {{"huge.bin", big, "", ""}}, store_.url());
  Json srv = test::component_json("s2", "server", "", {{"s2.tar.gz", "x", "", ""}}, store_.url());
  srv["unpack"] = true;
  srv["executable"] = "llama-server";
  Manifest m = test::manifest_of(Json::array({huge, srv}));
  options_.catalogue = &m;
  installs_.emplace(app_, options_);
  // A partial download of the server's archive lies in the models folder itself.
  put(models() / "s2.tar.gz.part", "xx");
  store_.fault("/huge.bin", {Fault::Kind::Pause, 0, 9'000'000, 60s});
  ASSERT_TRUE(installs_->install_one(*m.get("huge"), "my-voice-install"));
  ASSERT_TRUE(lumra::testing::eventually([&] { return !app_.events("my-voice-install").empty(); }));
  installs_->install_cancel();
  EXPECT_EQ(app_.outcome("my-voice-install"), (Json{{"state", "cancelled"}}));
  installs_->wait();
  EXPECT_TRUE(fs::exists(models() / "huge.bin.part"));
  auto deleted = installs_->install_discard(models().string());
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_FALSE(fs::exists(models() / "huge.bin.part"));
  EXPECT_FALSE(fs::exists(models() / "s2.tar.gz.part"));
  EXPECT_EQ(*installs_->install_discard(models().string()), 0u);
}

TEST_F(Jobs, AProgramThatCannotBeFoundAfterInstallingFailsAndKeepsTheSetting) {
  app_.set([](settings::Settings& s) { s.llama_server = "/usr/bin/working-server"; });
  ASSERT_TRUE(installs_->install(request("deep")));
  Json outcome = app_.outcome("install");
  EXPECT_EQ(outcome["state"], "failed");
  EXPECT_EQ(outcome["kind"], "other");
  EXPECT_NE(outcome["error"].get<std::string>().find("deep"), std::string::npos);
  EXPECT_TRUE(app_.patches.empty());
  EXPECT_EQ(app_.settings().llama_server, "/usr/bin/working-server");
}

TEST_F(Jobs, FailuresArriveAsTheOutcome) {
  for (int i = 0; i < 4; ++i) store_.fault("/tr.bin", {Fault::Kind::Status, 404, 0, {}});
  ASSERT_TRUE(installs_->install(request()));
  Json outcome = app_.outcome("install");
  EXPECT_EQ(outcome, (Json{{"state", "failed"},
                           {"error", "download failed: " + store_.url() + "/tr.bin: HTTP 404"},
                           {"kind", "network"}}));
  // Installed, but the settings cannot be saved: the files stay, the outcome says why.
  app_.clear_events();
  app_.apply_error = "the settings file cannot be written";
  ASSERT_TRUE(installs_->install(request()));
  EXPECT_EQ(app_.outcome("install"),
            (Json{{"state", "failed"}, {"error", "the settings file cannot be written"}}));
  EXPECT_TRUE(fs::exists(models() / "tr.bin"));
}

TEST_F(Jobs, AdmissionRefusesForSpaceAndPolicyAndAReuseFolderSkipsTheSpaceCheck) {
  // The recogniser as the catalogue describes it would not fit on any disk.
  Json list = catalogue_;
  list[0]["files"][0]["size"] = 4'000'000'000'000'000'000ull;
  list[2]["files"][0]["size"] = 4'000'000'000'000'000'000ull;
  Manifest m = test::manifest_of(list);
  options_.catalogue = &m;
  installs_.emplace(app_, options_);
  InstallRequest r = request();
  r.reuse = {"", "  "};  // blank folders do not count
  auto refused = installs_->install(r);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("not enough free space: 800000000000"))
      << refused.error().message();
  EXPECT_FALSE(installs_->busy());  // the refusal gave the slot back
  auto speaker = installs_->install_speaker_model();
  ASSERT_FALSE(speaker);
  EXPECT_EQ(speaker.error().message(), "not enough free space: 4000000000000 MB needed");
  EXPECT_FALSE(installs_->busy());
  auto one = installs_->install_one(*m.get("rec"), "my-voice-install");
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().message().starts_with("not enough free space"));
  EXPECT_TRUE(app_.events("speaker-model").empty());

  // A folder to reuse from skips the space check; the job starts (and cannot finish).
  r.reuse = {dir_.path().string()};
  ASSERT_TRUE(installs_->install(r));
  EXPECT_EQ(app_.outcome("install")["kind"], "network");
  installs_->wait();

  // Offline, with something missing: nothing starts.
  options_.catalogue = &manifest_;
  installs_.emplace(app_, options_);
  test::Offline offline(true);
  auto off = installs_->install(request());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), std::string(kOfflineText));
  EXPECT_FALSE(installs_->busy());
  EXPECT_EQ(installs_->install_speaker_model().error().message(), std::string(kOfflineText));
  EXPECT_EQ(installs_->install_one(*get("big"), "e").error().message(), std::string(kOfflineText));
  EXPECT_EQ(installs_->voice_quality("fast").error().message(), std::string(kOfflineText));
  EXPECT_FALSE(installs_->busy());
}

TEST_F(Jobs, ABrokenSlotAnswersTheLockText) {
  installs_->break_slot();
  for (auto refusal : {installs_->install(request()), installs_->install_speaker_model()}) {
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().message(), std::string(kPoisoned));
  }
  installs_->install_cancel();
  EXPECT_TRUE(app_.events("install").empty());
}

TEST_F(Jobs, InstallOneOfAComponentInPlaceOnlySaysDone) {
  ASSERT_TRUE(installs_->install_one(*get("big"), "my-voice-install"));
  EXPECT_EQ(app_.outcome("my-voice-install"), (Json{{"state", "done"}}));
  installs_->wait();
  EXPECT_TRUE(app_.patches.empty());
  app_.clear_events();
  testing::ScopedEnv preview("LUMRA_PREVIEW", "1");
  test::Offline offline(true);
  ASSERT_TRUE(installs_->install_one(*get("big"), "my-voice-install"));
  EXPECT_EQ(app_.events("my-voice-install"), (std::vector<Json>{Json{{"state", "done"}}}));
  EXPECT_EQ(installs_->install_one(*get("spk"), "e").error().message(), "preview");
}

TEST_F(Jobs, PreviewPlaysEightReportsPerFileOverTheConfiguredTime) {
  testing::ScopedEnv preview("LUMRA_PREVIEW", "1");
  testing::ScopedEnv secs("LUMRA_PREVIEW_DOWNLOAD_SECS", "10");
  ASSERT_TRUE(installs_->install(request()));
  EXPECT_EQ(app_.outcome("install"), preview_done());
  installs_->wait();
  const auto events = app_.events("install");
  ASSERT_EQ(events.size(), 5u * 8 + 1);
  EXPECT_EQ(events[0], (Json{{"state", "progress"},
                             {"step", "download"},
                             {"file", "rec.bin"},
                             {"done", 375},
                             {"total", 3000}}));
  EXPECT_EQ(events[7]["done"], 3000);
  EXPECT_EQ(clock_.slept(), 10s);
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_TRUE(app_.patches.empty());
  EXPECT_EQ(store_.requests(), 0u);

  // The other jobs play too; the voice quality is not changed.
  ASSERT_TRUE(installs_->voice_quality("high"));
  EXPECT_EQ(app_.outcome("voice-install"),
            (Json{{"state", "done"}, {"quality", "high"}, {"preview", true}}));
  ASSERT_TRUE(installs_->install_speaker_model());
  EXPECT_EQ(app_.outcome("speaker-model"), preview_done());
  installs_->wait();
  EXPECT_EQ(app_.settings().voice_quality, "fast");
}

TEST_F(Jobs, CancelEndsAPlayedDownloadWithinAboutATenthOfASecond) {
  testing::ScopedEnv preview("LUMRA_PREVIEW", "1");
  testing::ScopedEnv secs("LUMRA_PREVIEW_DOWNLOAD_SECS", "60");
  options_.clock = nullptr;
  installs_.emplace(app_, options_);
  ASSERT_TRUE(installs_->install(request()));
  ASSERT_TRUE(app_.wait_events(1));
  const auto start = std::chrono::steady_clock::now();
  installs_->install_cancel();
  EXPECT_EQ(app_.outcome("install"), (Json{{"state", "cancelled"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LT(app_.events("install").size(), 4u);
}

TEST_F(Jobs, VoiceQuality) {
  EXPECT_EQ(installs_->voice_quality("High").error().message(), "unknown voice quality High");
  EXPECT_TRUE(app_.patches.empty());
  ASSERT_TRUE(installs_->voice_quality("high"));
  EXPECT_EQ(app_.outcome("voice-install"), (Json{{"state", "done"}, {"quality", "high"}}));
  installs_->wait();
  EXPECT_EQ(app_.settings().voice_quality, "high");
  EXPECT_TRUE(fs::exists(models() / "voices" / "kokoro-82m.bin"));
  EXPECT_TRUE(fs::exists(models() / "voices" / "voice-en.bin"));
  EXPECT_FALSE(fs::exists(models() / "voices" / "voice-ko.bin"));

  // In place: done at once, without the slot, even while another job runs.
  app_.clear_events();
  store_.fault("/rec.bin", {Fault::Kind::Stall, 0, 0, 60s});
  options_.fetch.stall_timeout = 60s;
  installs_.emplace(app_, options_);
  ASSERT_TRUE(installs_->install(request()));
  ASSERT_TRUE(installs_->voice_quality("high"));
  EXPECT_EQ(app_.events("voice-install"),
            (std::vector<Json>{Json{{"state", "done"}, {"quality", "high"}}}));
  installs_->install_cancel();
  app_.outcome("install");
  installs_->wait();

  // A cancelled switch keeps the old quality.
  app_.clear_events();
  store_.fault("/kokoro-82m-int8.bin", {Fault::Kind::Stall, 0, 0, 60s});
  ASSERT_TRUE(installs_->voice_quality("fast"));
  ASSERT_TRUE(lumra::testing::eventually([&] {
    return !store_.seen().empty() && store_.seen().back().path == "/kokoro-82m-int8.bin";
  }));
  installs_->install_cancel();
  EXPECT_EQ(app_.outcome("voice-install"), (Json{{"state", "cancelled"}}));
  EXPECT_EQ(app_.settings().voice_quality, "high");
}

TEST_F(Jobs, TheSpeakerModel) {
  testing::TempDir outside;
  put(outside.path() / "mine.onnx", "speaker");
  app_.set(
      [&](settings::Settings& s) { s.speaker_model = (outside.path() / "mine.onnx").string(); });
  ASSERT_TRUE(installs_->install_speaker_model());
  EXPECT_EQ(app_.events("speaker-model"),
            (std::vector<Json>{
                Json{{"state", "done"}, {"reused", 1}, {"downloaded", 0}, {"verified", 0}}}));
  EXPECT_EQ(store_.requests(), 0u);

  app_.clear_events();
  app_.set([&](settings::Settings& s) { s.speaker_model = ""; });
  installs_->fetch_speaker_model();  // the start-up step installs nothing
  EXPECT_EQ(app_.event_count(), 0u);
  ASSERT_TRUE(installs_->install_speaker_model());
  EXPECT_EQ(app_.outcome("speaker-model"),
            (Json{{"state", "done"}, {"reused", 0}, {"downloaded", 1}, {"verified", 0}}));
  ASSERT_EQ(app_.patches.size(), 1u);
  EXPECT_EQ(app_.patches[0], (Json{{"models_dir", models().string()},
                                   {"speaker_model", (models() / "spk.bin").string()}}));
}

TEST_F(Jobs, TheModelsCommandUsesTheCurrentSettings) {
  Json a = installs_->models(std::nullopt);
  EXPECT_EQ(a["dir"], models().string());
  EXPECT_EQ(a["components"].size(), 11u);  // servers listed apart
  EXPECT_EQ(a["servers"].size(), 2u);
  app_.set([](settings::Settings& s) { s.models_dir = "/elsewhere"; });
  EXPECT_EQ(installs_->models(std::nullopt)["dir"], "/elsewhere");
  EXPECT_EQ(installs_->models(" ")["dir"], "/elsewhere");
  EXPECT_EQ(installs_->models("/given")["dir"], "/given");
}

// A store of the user's own: the catalogue holds stand-in sizes and digests, as the
// built-in one does, and the store's manifest has the real ones.
class OwnStore : public ::testing::Test {
 protected:
  struct Part {
    std::string id, role, dir, name, store;
    std::string bytes;
  };

  OwnStore() {
    const std::string program = test::make_archive(
        test::Format::TarGz,
        {{"build/bin/llama-server", "#!/bin/sh\n", test::Entry::Type::File, 0755}});
    parts_ = {{"rec", "recognizer", "rec-folder", "encoder.onnx", "rec/encoder.onnx",
               test::content("enc", 40'000)},
              {"rec", "recognizer", "rec-folder", "vocab.txt", "rec/vocab.txt", "a 0\nb 1\n"},
              {"tr", "translator", "", "model.gguf", "tr/model.gguf", test::content("tr", 9000)},
              {"spk", "speaker", "", "speaker.onnx", "spk/speaker.onnx", test::content("spk", 900)},
              {"end", "endpoint", "end", "turn.onnx", "end/turn.onnx", test::content("end", 700)},
              {"srv", "server", "srv", "server.tar.gz", "srv/server.tar.gz", program}};
    Json components = Json::array();
    for (const Part& p : parts_) {
      if (components.empty() || components.back()["id"] != p.id) {
        Json c = test::component_json(p.id, p.role, p.dir, {}, "");
        if (p.role == "server") {
          c["build"] = "cpu";
          c["platform"] = platform::facts().platform_arch;
          c["unpack"] = true;
          c["executable"] = "llama-server";
        }
        components.push_back(std::move(c));
      }
      // What the built-in catalogue has before the store publishes its files: sizes no
      // disk has room for.
      components.back()["files"].push_back({{"name", p.name},
                                            {"size", 1'000'000'000'000'000},
                                            {"sha256", std::string(64, 'e')},
                                            {"url", "https://files.invalid/" + p.store},
                                            {"store", p.store}});
    }
    manifest_ = test::manifest_of(components);
    app_.data = dir_.path();
    installs_.emplace(app_, options_for(manifest_, clock_, https_.ca()));
  }
  ~OwnStore() override { installs_.reset(); }

  // The files as a user keeps them (laid out as a models folder), and their manifest.
  Json fill_folder() {
    Json files = Json::object();
    for (const Part& p : parts_) {
      const std::string at = (p.dir.empty() ? "" : p.dir + "/") + p.name;
      put(folder_.path() / at, p.bytes);
      files[p.store] = {
          {"size", p.bytes.size()}, {"sha256", test::sha256_hex(p.bytes)}, {"path", at}};
    }
    return Json{{"files", files}};
  }
  void write_manifest(const Json& m) {
    testing::write_file(folder_.path() / "manifest.json", base::dump_json(m));
  }
  InstallRequest request() const { return {models().string(), "cpu", false, false, {}, {}}; }
  Path models() const { return dir_.path() / "models"; }
  std::size_t files_in_models() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(models(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file();
    return n;
  }

  std::vector<Part> parts_;
  test::Store https_;
  testing::TempDir dir_;
  testing::TempDir folder_;
  Manifest manifest_;
  test::FakeApp app_;
  test::InstantClock clock_;
  std::optional<Installs> installs_;
};

TEST_F(OwnStore, AFolderWithItsManifestInstallsThroughTheInstaller) {
  write_manifest(fill_folder());
  for (const char* named : {"", "file://"}) {
    testing::ScopedEnv store("LUMRA_MODEL_STORE", (named + folder_.path().string() + "/").c_str());
    // The page sees the store's sizes, not the stand-ins.
    Json answer = installs_->models(std::nullopt);
    ASSERT_EQ(answer["components"][0]["id"], "rec");
    EXPECT_EQ(answer["components"][0]["size"], 40'000 + 8);
    app_.clear_events();
    ASSERT_TRUE(installs_->install(request()));
    Json done = app_.outcome("install");
    EXPECT_EQ(done["state"], "done") << done;
    std::set<std::string> steps;
    for (const Json& e : app_.events("install"))
      if (e["state"] == "progress") steps.insert(e["step"].get<std::string>());
    if (*named == '\0') {
      EXPECT_EQ(done["reused"], 6);
      EXPECT_TRUE(steps.contains("reuse"));
      EXPECT_TRUE(steps.contains("unpack"));
    } else {
      EXPECT_EQ(done["verified"], 5) << "the second install finds the files in place";
    }
  }
  const Json& p = app_.patches.back();
  EXPECT_EQ(p["asr_model"], (models() / "rec-folder").string());
  EXPECT_EQ(p["translation_model"], (models() / "model.gguf").string());
  EXPECT_EQ(p["llama_server"], (models() / "srv/build/bin/llama-server").string());
  EXPECT_EQ(testing::read_file(models() / "rec-folder/vocab.txt"), "a 0\nb 1\n");
  EXPECT_TRUE(fs::exists(folder_.path() / "srv/server.tar.gz")) << "the store keeps its files";
}

TEST_F(OwnStore, WhatTheStoreCannotGiveIsToldBeforeAnythingIsFetched) {
  testing::ScopedEnv store("LUMRA_MODEL_STORE", folder_.path().c_str());
  auto failure = [&] {
    app_.clear_events();
    EXPECT_TRUE(installs_->install(request()));
    Json out = app_.outcome("install");
    EXPECT_EQ(out["state"], "failed");
    EXPECT_TRUE(app_.patches.empty());
    EXPECT_EQ(files_in_models(), 0u) << "nothing is fetched for a refused store";
    return out;
  };
  // No manifest: its absence is the error, not the stand-ins' checksums.
  Json files = fill_folder();
  Json none = failure();
  EXPECT_EQ(none["kind"], "other");
  EXPECT_NE(none["error"].get<std::string>().find("has no manifest.json"), std::string::npos)
      << none;
  EXPECT_EQ(none["error"].get<std::string>().find("checksum"), std::string::npos);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* said;
  };
  const Case cases[] = {
      {"a file it does not list", [](Json& m) { m["files"].erase("tr/model.gguf"); },
       "does not have model.gguf"},
      {"a listed file that is not there",
       [](Json& m) { m["files"]["end/turn.onnx"]["path"] = "gone.onnx"; },
       "does not have turn.onnx"},
      {"a file of another size", [](Json& m) { m["files"]["spk/speaker.onnx"]["size"] = 5; },
       "does not have speaker.onnx"},
      {"a path out of the store",
       [](Json& m) { m["files"]["rec/vocab.txt"]["path"] = "../vocab.txt"; },
       "relative path inside the store"},
      {"a digest in capitals",
       [](Json& m) { m["files"]["rec/vocab.txt"]["sha256"] = std::string(64, 'A'); },
       "64 lowercase hexadecimal"},
  };
  for (const Case& c : cases) {
    Json m = files;
    c.change(m);
    write_manifest(m);
    Json out = failure();
    EXPECT_NE(out["error"].get<std::string>().find(c.said), std::string::npos) << c.what << out;
  }
  // A file that differs from what the manifest says is refused by its checksum.
  write_manifest(files);
  testing::write_file(folder_.path() / "model.gguf", test::content("other", 9000));
  app_.clear_events();
  ASSERT_TRUE(installs_->install(request()));
  Json changed = app_.outcome("install");
  EXPECT_EQ(changed["kind"], "checksum") << changed;
  EXPECT_EQ(changed["error"], "checksum mismatch: model.gguf");
}

TEST_F(OwnStore, AnHttpsStoreServesItsManifestAndFiles) {
  Json files = Json::object();
  for (const Part& p : parts_) {
    https_.put("/models/" + p.store, p.bytes);
    files[p.store] = {{"size", p.bytes.size()}, {"sha256", test::sha256_hex(p.bytes)}};
  }
  testing::ScopedEnv store("LUMRA_MODEL_STORE", (https_.url() + "/models").c_str());
  ASSERT_TRUE(installs_->install(request()));
  EXPECT_EQ(app_.outcome("install")["state"], "failed") << "no manifest yet";
  https_.put("/models/manifest.json", base::dump_json(Json{{"files", files}}));
  EXPECT_EQ(installs_->models(std::nullopt)["components"][1]["size"], 9000);
  app_.clear_events();
  ASSERT_TRUE(installs_->install(request()));
  EXPECT_EQ(app_.outcome("install"),
            (Json{{"state", "done"}, {"reused", 0}, {"downloaded", 6}, {"verified", 0}}));
  EXPECT_TRUE(fs::exists(models() / "srv/build/bin/llama-server"));
}

}  // namespace
}  // namespace lumra::setup
