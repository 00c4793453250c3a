#include "settings/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "lumra/base/text.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "memory_store.hpp"

namespace lumra::settings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) { return testing::read_file(p); }
void put(const fs::path& p, std::string_view bytes) { testing::write_file(p, bytes); }
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  for (char32_t c : base::text::to_u32(utf8)) {
    auto unit = [&](char16_t u) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big_endian ? hi : lo;
      out += big_endian ? lo : hi;
    };
    if (c >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return out;
}

class File : public ::testing::Test {
 protected:
  TempDir dir{"lumra-settings"};
  fs::path path = dir / "config.json";
  MemoryStore store;
  SettingsFile file{path, store};

  std::expected<Settings, Error> load_bytes(std::string_view bytes) {
    put(path, bytes);
    return file.load(std::nullopt);
  }
};

TEST_F(File, TextEncodings) {
  const std::string text = R"({"caption_size": 40, "glossary": "한국 😀"})";
  struct Case {
    const char* name;
    std::string bytes;
    bool reads;
  };
  const Case cases[] = {
      {"utf-8", text, true},
      {"utf-8 with mark", "\xEF\xBB\xBF" + text, true},
      {"utf-16 le with mark", "\xFF\xFE" + utf16(text, false), true},
      {"utf-16 be with mark", "\xFE\xFF" + utf16(text, true), true},
      {"utf-16 le with mark, odd length", "\xFF\xFE" + utf16(text, false) + "x", true},
      {"utf-16 le without mark", utf16(text, false), false},
      {"utf-16 be without mark", utf16(text, true), false},
      {"unpaired surrogate", "\xFF\xFE" + utf16("{}", false) + std::string("\x00\xD8", 2), false},
      {"latin-1 bytes", "{\"glossary\": \"caf\xE9\"}", false},
  };
  for (const auto& c : cases) {
    auto s = load_bytes(c.bytes);
    ASSERT_EQ(s.has_value(), c.reads) << c.name << (s ? "" : ": " + s.error().message());
    if (c.reads) {
      EXPECT_EQ(s->caption_size, 40u) << c.name;
      EXPECT_EQ(s->glossary, "한국 😀") << c.name;
    } else {
      EXPECT_EQ(s.error().message(), path.string() + ": not UTF-8 or UTF-16 text") << c.name;
    }
  }
}

TEST_F(File, UnreadableFilesNameThePathAndTheFault) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* part;
  };
  const Case cases[] = {
      {"empty", "", "parse error at line 1, column 1"},
      {"white space", "  \n ", "parse error"},
      {"truncated", R"({"caption_size": 4)", "parse error"},
      {"bytes after a NUL", std::string(R"({"caption_size": 4})") + '\0' + R"({"theme": "x"})",
       "parse error at line 1, column 20: a NUL byte"},
      {"array", "[]", "invalid type: sequence, expected struct Settings"},
      {"wrong kind", R"({"speakers": "yes"})", "expected a boolean"},
      // Unknown keys are kept and copied, so a deep one must not reach the record.
      {"nested past the limit",
       R"({"unknown": )" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    auto s = load_bytes(c.bytes);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().message().starts_with(path.string() + ": ")) << s.error().message();
    EXPECT_NE(s.error().message().find(c.part), std::string::npos) << s.error().message();
  }
}

TEST_F(File, AFolderWhereTheFileShouldBe) {
  fs::create_directory(path);
  auto s = file.load(std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), path.string() + ": Is a directory");
  EXPECT_FALSE(file.save(Settings{}));  // the rename over a folder fails
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(File, WhatIsNotARegularFileIsUnreadableAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  };
  const Case cases[] = {
      {"an endless device", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
      {"a device", [&] { fs::create_symlink("/dev/null", path); }, "not a regular file"},
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"far too large", [&] { fs::resize_file((put(path, "{}"), path), 17u << 20); },
       "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    c.make();
    // A load that waits for a writer is let go by one, so the test ends either way.
    auto loading = std::async(std::launch::async, [&] { return file.load(std::nullopt); });
    if (loading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      loading.wait();
      if (w >= 0) ::close(w);
      ADD_FAILURE() << c.name << ": the load waited";
      continue;
    }
    auto s = loading.get();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), path.string() + ": " + c.why) << c.name;
  }
}

TEST_F(File, AMissingFileGivesTheFirstRunRecordWithTheStoredKey) {
  store.value = "stored";
  auto s = file.load("ja_JP.UTF-8");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->meeting_pair, "en-ja");
  EXPECT_EQ(s->cloud_api_key, "stored");
  EXPECT_FALSE(fs::exists(path));  // nothing is written until a save
}

TEST(FirstRun, MeetingPairByLocale) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"ko-KR", "en-ko"}, {"ja_JP", "en-ja"}, {"zh-Hant-TW", "en-zh"},
      {"ES_es", "en-es"}, {"fr_FR", "en-ko"}, {std::nullopt, "en-ko"},
      {"", "en-ko"}};
  for (const auto& [locale, pair] : cases) EXPECT_EQ(first(locale).meeting_pair, pair);
}

TEST_F(File, LayoutMigration) {
  struct Case {
    const char* json;
    const char* position;
  };
  const Case cases[] = {
      {R"({"layout": "top"})", "top"},
      {R"({"layout": "docked"})", "floating"},
      {R"({"layout": 5})", "floating"},
      {R"({"layout": "top", "caption_position": "bottom"})", "bottom"},
  };
  for (const auto& c : cases) {
    auto s = load_bytes(c.json);
    ASSERT_TRUE(s) << c.json;
    EXPECT_EQ(s->caption_position, c.position);
    EXPECT_FALSE(s->unknown_keys.contains("layout"));
    ASSERT_TRUE(file.save(*s));
    EXPECT_EQ(slurp(path).find("layout"), std::string::npos);
  }
}

TEST_F(File, TermPackRepair) {
  using V = std::vector<std::string>;
  struct Case {
    const char* json;
    V packs;
  };
  const Case cases[] = {
      {R"({"term_packs": ["business"], "term_packs_default": 0})", {"business", "ko-slang"}},
      {R"({"term_packs": ["ko-slang", "idioms"], "term_packs_default": 0})",
       {"ko-slang", "idioms"}},
      {R"({"term_packs": [], "term_packs_default": 0})", {"business", "idioms", "ko-slang"}},
      {R"({"term_packs": [], "term_packs_default": 1})", {}},
      {R"({"term_packs": ["business"]})", {"business"}},  // missing marker reads 2: no repair
  };
  for (const auto& c : cases) {
    auto s = load_bytes(c.json);
    ASSERT_TRUE(s) << c.json;
    EXPECT_EQ(s->term_packs, c.packs) << c.json;
    EXPECT_EQ(s->term_packs_default, 2u);
    ASSERT_TRUE(file.save(*s));
    auto again = file.load(std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->term_packs, c.packs);  // a second start changes nothing
  }
}

TEST_F(File, CaptionDefaultsConsentsAndPhrasesRepairs) {
  auto s = load_bytes(R"({"caption_defaults": 0, "top_height": 120, "show_english": false,
      "show_english_chosen": true, "whisper_cloud": true, "translation": "cloud",
      "boost_recognition": true, "quick_phrases": ["1","2","3","4","5","6","7","8"]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->top_height, 176u);
  EXPECT_FALSE(s->show_english);
  EXPECT_EQ(s->caption_defaults, 1u);
  EXPECT_FALSE(s->whisper_cloud);
  EXPECT_EQ(s->translation, "device");
  EXPECT_FALSE(s->boost_recognition);
  EXPECT_EQ(s->quick_phrases.size(), 6u);

  auto kept = load_bytes(R"({"caption_defaults": 0, "show_english": false,
      "translation": "cloud", "cloud_consent": 1, "boost_recognition": true,
      "boost_recognition_consent": 2, "quick_phrases": ["  a  b ", "", "c", " "]})");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->show_english);
  EXPECT_EQ(kept->translation, "cloud");
  EXPECT_TRUE(kept->boost_recognition);
  EXPECT_EQ(kept->quick_phrases, (std::vector<std::string>{"a b", "", "c"}));
}

TEST_F(File, SaveThenLoadGivesTheRecordAndTheUnknownKeys) {
  auto s = load_bytes(R"({"zzz": {"deep": [1, 2.5, "x"]}, "caption_size": 33})");
  ASSERT_TRUE(s);
  ASSERT_TRUE(file.save(*s));
  std::string text = slurp(path);
  EXPECT_EQ(text, s->to_text(Form::File));
  EXPECT_TRUE(text.ends_with(
      "\"zzz\": {\n    \"deep\": [\n      1,\n      2.5,\n      \"x\"\n    ]\n  }\n}"));
  auto again = file.load(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
  EXPECT_EQ(mode_of(path), 0644u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "config.json") << "left behind: " << e.path();
}

TEST_F(File, SaveMakesMissingFolders) {
  SettingsFile nested(dir / "a" / "b" / "config.json", store);
  ASSERT_TRUE(nested.save(Settings{}));
  EXPECT_TRUE(fs::is_regular_file(dir / "a" / "b" / "config.json"));
}

TEST_F(File, AKeyFromAnOlderFileLeavesTheDiskAtOnce) {
  auto s = load_bytes(R"({"cloud_api_key": "sk-old", "caption_size": 31})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cloud_api_key, "sk-old");
  EXPECT_EQ(store.value, "sk-old");
  EXPECT_EQ(slurp(path).find("sk-old"), std::string::npos);
  EXPECT_NE(slurp(path).find("\"caption_size\": 31"), std::string::npos);
  EXPECT_FALSE(file.take_notice());
}

TEST_F(File, ARefusedKeyStaysInThePrivateFileUntilTheStoreTakesIt) {
  store.refuse = true;
  auto s = load_bytes(R"({"cloud_api_key": "sk-kept"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cloud_api_key, "sk-kept");
  EXPECT_TRUE(file.key_in_file());
  auto notice = file.take_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->find("sk-kept"), std::string::npos);

  s->caption_size = 35;
  ASSERT_TRUE(file.save(*s));
  EXPECT_NE(slurp(path).find("\"cloud_api_key\": \"sk-kept\""), std::string::npos);
  EXPECT_EQ(mode_of(path), 0600u);

  store.refuse = false;
  ASSERT_TRUE(file.save(*s));
  EXPECT_EQ(store.value, "sk-kept");
  EXPECT_EQ(slurp(path).find("sk-kept"), std::string::npos);
  EXPECT_FALSE(file.key_in_file());
}

TEST_F(File, AChangedKeyGoesToTheStoreAndAnEmptyOneRemovesIt) {
  store.value = "first";
  auto s = file.load(std::nullopt);
  ASSERT_TRUE(s);
  ASSERT_TRUE(file.save(*s));
  EXPECT_EQ(store.writes, 0);  // unchanged: the store is not touched
  s->cloud_api_key = "second";
  ASSERT_TRUE(file.save(*s));
  EXPECT_EQ(store.value, "second");
  s->cloud_api_key.clear();
  ASSERT_TRUE(file.save(*s));
  EXPECT_EQ(store.value, "");
  EXPECT_EQ(slurp(path).find("cloud_api_key"), std::string::npos);
}

TEST_F(File, TheFirstSaveAfterAnUnreadableStartKeepsTheBytesInAPrivateBackup) {
  using namespace std::string_literals;
  for (const std::string& junk : {"{\"cloud_api_key\": \"sk-x\", oops"s,
                                  "{\"caption_size\": 40}\0{\"cloud_api_key\": \"sk-x\"}"s}) {
    fs::remove(file.backup_path());
    auto s = load_bytes(junk);
    ASSERT_FALSE(s) << junk;
    std::optional<std::string> marker = s.error().message();
    ASSERT_TRUE(file.save_over_unreadable(marker, Settings{}));
    EXPECT_FALSE(marker);
    EXPECT_EQ(slurp(file.backup_path()), junk);
    EXPECT_EQ(mode_of(file.backup_path()), 0600u);
    EXPECT_TRUE(file.load(std::nullopt));

    Settings changed;
    changed.caption_size = 22;
    ASSERT_TRUE(file.save_over_unreadable(marker, changed));  // no marker: no new backup
    EXPECT_EQ(slurp(file.backup_path()), junk);
  }
}

// A write cut short (here by a file size limit, as a full disk would) leaves the
// unreadable file in place, so the next start still finds it and does not start afresh.
TEST_F(File, AFailedSaveAfterAnUnreadableStartLeavesTheUnreadableFile) {
  const std::string junk = "{\"caption_size\": 40, oops";
  auto s = load_bytes(junk);
  ASSERT_FALSE(s);
  std::optional<std::string> marker = s.error().message();
  Settings changed;
  changed.glossary = std::string(8000, 'g');
  {
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved_ok = file.save_over_unreadable(marker, changed);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_FALSE(saved_ok);
  }
  EXPECT_EQ(slurp(path), junk);
  EXPECT_EQ(slurp(file.backup_path()), junk);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  SettingsFile next_start(path, store);
  EXPECT_FALSE(next_start.load(std::nullopt)) << "the next start would run as a first run";

  // Then a save that succeeds replaces it, and the backup still holds the bytes.
  ASSERT_TRUE(file.save(changed));
  EXPECT_EQ(slurp(file.backup_path()), junk);
  EXPECT_EQ(slurp(path), changed.to_text(Form::File));
}

TEST_F(File, ALoadRemovesTheTemporariesOfSavesCutShort) {
  put(path, R"({"caption_size": 33})");
  const char* ours[] = {".config.json.0a1b2c3d.tmp", ".config.json.99999999.tmp"};
  const char* others[] = {".config.json.tmp", ".config.conf.0a1b2c3d.tmp", "notes.0a1b2c3d.tmp",
                          "config.json.bak"};
  for (const char* name : ours) put(dir / name, "{\"half");
  for (const char* name : others) put(dir / name, "x");
  ASSERT_TRUE(file.load(std::nullopt));
  for (const char* name : ours) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(slurp(path), R"({"caption_size": 33})");
}

TEST_F(File, ABackupThatCannotBeMadeStopsTheSave) {
  put(path, "not json");
  fs::create_directories(file.backup_path() / "full");
  std::optional<std::string> marker = "unreadable";
  EXPECT_FALSE(file.save_over_unreadable(marker, Settings{}));
  EXPECT_EQ(slurp(path), "not json");
  EXPECT_TRUE(marker);
}

TEST(FileNames, SettingsFilesDifferingByExtensionShareNoSibling) {
  MemoryStore store;
  TempDir dir;
  SettingsFile a(dir / "config.json", store), b(dir / "config.conf", store);
  EXPECT_NE(a.backup_path(), b.backup_path());
  EXPECT_EQ(a.backup_path().filename(), "config.json.bak");
}

using Env = testing::ScopedEnv;

TEST(ConfigPath, NamedFiles) {
  TempDir home;
  Env xdg("XDG_CONFIG_HOME", home.path().c_str());
  fs::path folder = home.path() / "lumra";
  {
    Env named("LUMRA_CONFIG", nullptr);
    EXPECT_EQ(*config_path(), folder / "config.json");
    EXPECT_FALSE(named_config());
    EXPECT_EQ(local_state_dir(named_config(), fs::path("/fallback")), fs::path("/fallback"));
  }
  {
    Env named("LUMRA_CONFIG", "");
    EXPECT_EQ(*config_path(), folder / "config.json");
    EXPECT_FALSE(named_config());
  }
  {
    Env named("LUMRA_CONFIG", "second.json");
    EXPECT_EQ(*config_path(), folder / "second.json");
    EXPECT_EQ(named_config(), folder / "second.json");
    EXPECT_EQ(local_state_dir(named_config(), std::nullopt), folder);
  }
  {
    Env named("LUMRA_CONFIG", "/elsewhere/x.json");
    EXPECT_EQ(*config_path(), fs::path("/elsewhere/x.json"));
  }
  EXPECT_EQ(local_state_dir(fs::path("bare.json"), std::nullopt), fs::path("."));
}

TEST(ConfigPath, NoConfigurationFolder) {
  Env xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
  {
    Env named("LUMRA_CONFIG", nullptr);
    EXPECT_EQ(config_path().error().message(),
              "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    EXPECT_FALSE(named_config());
  }
  Env named("LUMRA_CONFIG", "/abs/config.json");
  EXPECT_EQ(*config_path(), fs::path("/abs/config.json"));
}

TEST(Locale, FromTheEnvironment) {
  Env all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  {
    Env lang("LANG", "ko_KR.UTF-8");
    EXPECT_EQ(system_locale(), "ko_KR.UTF-8");
  }
  {
    Env lang("LANG", "C.UTF-8");
    EXPECT_FALSE(system_locale());
  }
}

}  // namespace
}  // namespace lumra::settings
