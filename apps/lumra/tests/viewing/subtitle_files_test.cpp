#include "viewing/subtitle_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_back;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

Contents session_at(const fs::path& base, std::vector<Cue> cues, bool original = false) {
  Contents c;
  c.base = base;
  c.started = 1700000000123;
  c.original = original;
  c.updated = 1700000000999;
  std::uint64_t id = 10;
  for (auto& cue : cues) c.cues[id++] = std::move(cue);
  return c;
}

fs::path with(const fs::path& base, const char* ext) { return base.string() + "." + ext; }

TEST(SubtitleTimes, StartsNeverGoBackAndEndsArePlayable) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> heard;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {"a short cue lasts a second", {{2, 2.3}}, {{2, 3}}},
      {"an end before its start lasts a second", {{5, 4}}, {{5, 6}}},
      {"the next start cuts the second short", {{1, 1.2}, {1.5, 4}}, {{1, 1.5}, {1.5, 4}}},
      {"a start before the previous one moves up to it; the first keeps its own end",
       {{3, 4.5}, {2, 6}},
       {{3, 4.5}, {3, 6}}},
      {"never less than a millisecond", {{1, 1.0}, {1.0004, 2}}, {{1, 1.001}, {1.0004, 2.0004}}},
      {"negative times start at zero", {{-2.5, -1}}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    auto got = playable(c.heard);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].start, c.want[i].start) << c.what << " #" << i;
      EXPECT_NEAR(got[i].end, c.want[i].end, 1e-12) << c.what << " #" << i;
    }
  }
  // Two cues starting together: the first keeps its own end, then the millisecond floor.
  auto same = playable({{4, 4.0}, {4, 9}});
  EXPECT_DOUBLE_EQ(same[0].end, 5);
}

TEST(SubtitleTimes, ClockTexts) {
  struct Case {
    double seconds;
    char separator;
    const char* want;
  };
  const Case cases[] = {
      {0.5, ',', "00:00:00,500"},
      {3725.0004, '.', "01:02:05.000"},
      {-2.5, ',', "00:00:00,000"},
      {360000, ',', "100:00:00,000"},
      {0.0005, ',', "00:00:00,001"},
      {59.9996, '.', "00:01:00.000"},
      {1e300, ',', "5124095576030:25:51,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_text(c.seconds, c.separator), c.want) << c.seconds;
}

TEST(SubtitleText, CleanedShownAndWithTheOriginal) {
  struct Case {
    Cue cue;
    bool original;
    const char* want;
  };
  const Case cases[] = {
      {{"heard", "a --> b", 0, 0}, false, "a \u2192 b"},
      {{"one\n\n  two \n\n three", "", 0, 0}, false, "one two three"},
      // A lone CR and CRLF end lines as LF does; no CR is left for a player to read.
      {{"one\rtwo\r\n\r\nthree\r", "", 0, 0}, false, "one two three"},
      {{"the\rcat", "el\r\ngato", 0, 0}, true, "el gato\nthe cat"},
      {{"same", "same", 0, 0}, true, "same"},
      {{"heard only", "", 0, 0}, true, "heard only"},
      {{"the cat", "el gato", 0, 0}, true, "el gato\nthe cat"},
      {{"the cat", "el gato", 0, 0}, false, "el gato"},
      {{"", "  ", 0, 0}, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cue_text(c.cue, c.original), c.want) << c.want;
}

TEST(SubtitleFiles, TheThreeTextsOfASession) {
  auto c = session_at("/x/lumra-subtitles-1",
                      {{"heard line", "translated line", 1.2, 3}, {"same", "same", 4, 4.5}}, true);
  EXPECT_EQ(srt_text(c),
            "1\r\n00:00:01,200 --> 00:00:03,000\r\ntranslated line\r\nheard line\r\n\r\n"
            "2\r\n00:00:04,000 --> 00:00:05,000\r\nsame\r\n\r\n");
  EXPECT_EQ(vtt_text(c),
            "WEBVTT\n\nNOTE\nAI-generated captions made automatically by Lumra 0.1.6 (on this "
            "device). They may contain errors.\n\n"
            "00:00:01.200 --> 00:00:03.000\ntranslated line\nheard line\n\n"
            "00:00:04.000 --> 00:00:05.000\nsame\n\n");
  c.server = true;
  c.languages = Json{{"source", "en"}, {"target", "es"}};
  EXPECT_NE(vtt_text(c).find("(a translation server translated some of them)"), std::string::npos);
  EXPECT_EQ(sidecar_text(c),
            "{\n"
            "  \"ai_generated\": true,\n"
            "  \"cues\": 2,\n"
            "  \"languages\": {\n"
            "    \"source\": \"en\",\n"
            "    \"target\": \"es\"\n"
            "  },\n"
            "  \"lumra_subtitles\": 1,\n"
            "  \"made\": {\n"
            "    \"app\": \"Lumra 0.1.6\",\n"
            "    \"server\": true\n"
            "  },\n"
            "  \"original\": true,\n"
            "  \"started\": 1700000000123,\n"
            "  \"updated\": 1700000000999\n"
            "}");
}

TEST(SubtitleFiles, AnEmptySessionIsWrittenOwnerOnly) {
  testing::TempDir dir;
  const fs::path base = dir / "new/notes/lumra-subtitles-5";
  ASSERT_EQ(write_files(session_at(base, {})), std::nullopt);
  EXPECT_EQ(testing::read_file(with(base, "srt")), "");
  EXPECT_EQ(testing::read_file(with(base, "vtt")),
            "WEBVTT\n\nNOTE\nAI-generated captions made automatically by Lumra 0.1.6 (on this "
            "device). They may contain errors.\n\n");
  auto sidecar = base::parse_json(testing::read_file(with(base, "json")));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ((*sidecar)["cues"], 0);
  EXPECT_TRUE((*sidecar)["languages"].is_null());
  for (const char* ext : {"srt", "vtt", "json"}) EXPECT_EQ(mode_of(with(base, ext)), 0600u) << ext;
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new/notes"), 0700u);
  EXPECT_EQ(names_in(base.parent_path()),
            (std::vector<std::string>{"lumra-subtitles-5.json", "lumra-subtitles-5.srt",
                                      "lumra-subtitles-5.vtt"}));
}

// Caption text that looks like markup is shown as it was heard by any player.
TEST(SubtitleFiles, MarkupCharactersReadBackIntact) {
  testing::TempDir dir;
  const fs::path base = dir / "lumra-subtitles-7";
  const std::string tricky = "x<3 and y>2, <i>not italic</i> & Tom &amp; Jerry < b & c > d";
  ASSERT_EQ(write_files(session_at(base,
                                   {{"first", "", 0.5, 2.25},
                                    {tricky, "", 3, 7.5},
                                    {"the cat sat", "el gato", 9, 9.2},
                                    {"one\rtwo", "", 11, 12}},
                                   true)),
            std::nullopt);
  for (const char* ext : {"srt", "vtt"}) {
    auto cues = read_back(with(base, ext));
    ASSERT_EQ(cues.size(), 4u) << ext;
    EXPECT_NEAR(cues[0].start, 0.5, 1e-9);
    EXPECT_NEAR(cues[0].end, 2.25, 1e-9);
    EXPECT_NEAR(cues[1].start, 3, 1e-9);
    EXPECT_NEAR(cues[1].end, 7.5, 1e-9);
    EXPECT_NEAR(cues[2].start, 9, 1e-9);
    EXPECT_NEAR(cues[2].end, 10, 1e-9);
    std::string text = cues[1].text;
    for (auto at = text.find("\u2060"); at != std::string::npos; at = text.find("\u2060"))
      text.erase(at, 3);
    EXPECT_EQ(text, tricky) << ext;
    EXPECT_EQ(cues[2].text, "el gato\\Nthe cat sat") << ext;
    EXPECT_EQ(cues[3].text, "one two") << ext;
  }
}

TEST(SubtitleFiles, MaskingChangesOnlyWhatIsWritten) {
  testing::TempDir dir;
  const fs::path base = dir / "lumra-subtitles-8";
  auto c = session_at(base, {{"write to ana@example.com", "", 1, 2}});
  c.mask = true;
  ASSERT_EQ(write_files(c), std::nullopt);
  for (const char* ext : {"srt", "vtt"}) {
    const std::string text = testing::read_file(with(base, ext));
    EXPECT_EQ(text.find("ana@example.com"), std::string::npos) << ext;
    EXPECT_NE(text.find("write to \u2022\u2022\u2022\u2022"), std::string::npos) << ext;
  }
  EXPECT_EQ(c.cues.begin()->second.source, "write to ana@example.com");
  c.mask = false;
  ASSERT_EQ(write_files(c), std::nullopt);
  EXPECT_NE(testing::read_file(with(base, "srt")).find("ana@example.com"), std::string::npos);
}

TEST(SubtitleFiles, AFullDiskWhileWritingTheWebVttFileKeepsTheOlderFiles) {
  testing::TempDir dir;
  test::SmallDisk disk(dir / "disk", "512k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path base = dir / "disk/lumra-subtitles-9";
  ASSERT_EQ(write_files(session_at(base, {{"old", "", 0, 1}})), std::nullopt);
  const std::string old_vtt = testing::read_file(with(base, "vtt"));
  const std::string old_json = testing::read_file(with(base, "json"));
  // Every "&" is five bytes in WebVTT: the SubRip file fits, the WebVTT file does not.
  auto big = session_at(base, {{"old", "", 0, 1}, {std::string(120'000, '&'), "", 2, 3}});
  EXPECT_EQ(write_files(big), "disk-full");
  EXPECT_EQ(testing::read_file(with(base, "srt")), srt_text(big));
  EXPECT_EQ(testing::read_file(with(base, "vtt")), old_vtt);
  EXPECT_EQ(testing::read_file(with(base, "json")), old_json);
  EXPECT_EQ(names_in(dir / "disk"),
            (std::vector<std::string>{"lumra-subtitles-9.json", "lumra-subtitles-9.srt",
                                      "lumra-subtitles-9.vtt"}));
}

TEST(SubtitleFiles, OtherFailuresAreTheSystemsOneLine) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "a file where a folder should be");
  auto failed = write_atomic(dir / "plain/inner/lumra-subtitles-1.srt", "x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "Not a directory (os error 20)");
  EXPECT_EQ(write_error(std::make_error_code(std::errc::no_space_on_device)), "disk-full");
  EXPECT_EQ(write_error(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(SubtitleFiles, SessionNames) {
  for (const char* good : {"lumra-subtitles-0", "lumra-subtitles-12345678901234567890"})
    EXPECT_TRUE(is_session_name(good)) << good;
  for (const char* bad : {"lumra-subtitles-", "lumra-subtitles-12a", "lumra-subtitles-1.5",
                          "lumra-subtitles-123456789012345678901", "Lumra-subtitles-1",
                          "lumra-subtitles--1", "../lumra-subtitles-1"})
    EXPECT_FALSE(is_session_name(bad)) << bad;
}

}  // namespace
}  // namespace lumra::viewing
