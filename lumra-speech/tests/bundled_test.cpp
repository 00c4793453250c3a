// The stock voices: the language table and install checks over folders the tests lay
// out, the piece cut, style rows and symbol table, and whole voices run in ONNX Runtime
// on a tiny model whose waveform spells out the ids, the style row and the speed it got.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "bundled_detail.hpp"
#include "fakes.hpp"
#include "lumra/base/text.hpp"
#include "lumra/speech/bundled.hpp"
#include "lumra/speech/g2p/japanese.hpp"
#include "lumra/speech/g2p/spanish.hpp"
#include "lumra/speech/renderer.hpp"
#include "lumra/speech/voices.hpp"
#include "lumra/speech/whisper.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::bundled {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A style table of `rows` rows, every value of row r being r + `base`.
std::string style_bytes(std::size_t rows, float base = 0) {
  std::vector<float> values(rows * kStyleWidth);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i / kStyleWidth) + base;
  std::string out(values.size() * sizeof(float), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Lowercase letters, space and the marks the cut looks at; every other phoneme is unknown.
// No symbol is 0, which the tiny model's waveform uses to mark where a run starts.
std::string tokenizer_json() {
  std::string vocab = R"(" ": 16, ".": 4, ",": 3)";
  for (char c = 'a'; c <= 'z'; ++c)
    vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(40 + (c - 'a'));
  return R"({"model": {"vocab": {)" + vocab + "}}}";
}

class Folder {
 public:
  const fs::path& path() const { return dir_.path(); }
  void file(std::string_view name, std::string_view bytes = "x") { write_file(dir_ / name, bytes); }
  void voice(std::string_view id, std::size_t rows = 510, float base = 0) {
    file(std::string(id) + ".bin", style_bytes(rows, base));
  }
  void remove(std::string_view name) { fs::remove(dir_ / name); }

 private:
  testing::TempDir dir_{"lumra-stock"};
};

TEST(StockVoices, LanguageOfATag) {
  const struct {
    std::string_view tag;
    std::optional<std::string_view> code;
    bool has_voice;
  } cases[] = {
      {"EN-us", "en", true}, {"en_GB", "en", true}, {"zh-Hant", "zh", true}, {"es", "es", true},
      {"ja-JP", "ja", true}, {"eng", {}, false},    {"", {}, false},         {"ko", {}, true},
      {"KO-kr", {}, true},   {"kor", {}, false},    {"fr", {}, false},
  };
  for (const auto& c : cases) {
    const VoiceLanguage* entry = language(c.tag);
    EXPECT_EQ(entry ? std::optional<std::string_view>(entry->code) : std::nullopt, c.code) << c.tag;
    EXPECT_EQ(has_voice(c.tag), c.has_voice) << c.tag;
  }
  EXPECT_EQ(language("en")->voices.front(), "af_heart");
  EXPECT_EQ(language("zh")->files.size(), 3u);
}

TEST(StockVoices, DisplayNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"af_heart", "Heart"}, {"zm_yunjian", "Yunjian"}, {"kf_sohee", "Sohee"}, {"plain", "Plain"},
      {"af_", ""},           {"xf_ßtraße", "SStraße"},  {"a_b_c", "B_c"},      {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(display_name(id), name) << id;
}

TEST(StockVoices, InstallChecks) {
  Folder f;
  EXPECT_FALSE(model(f.path(), true));
  f.file("model_quantized.onnx");
  EXPECT_EQ(model(f.path(), true), f.path() / "model_quantized.onnx");
  f.file("model.onnx");
  EXPECT_EQ(model(f.path(), true), f.path() / "model.onnx");
  EXPECT_EQ(model(f.path(), false), f.path() / "model_quantized.onnx");

  f.file("tokenizer.json");
  for (std::string_view id : language("en")->voices) f.voice(id, 1);
  f.file("us_gold.json");
  // The silver dictionary is part of English: nothing is offered without it.
  EXPECT_FALSE(installed(f.path(), "en"));
  EXPECT_TRUE(installed_voices(f.path(), "en").empty());
  f.file("us_silver.json");
  EXPECT_TRUE(installed(f.path(), "en-US"));
  f.remove("af_nicole.bin");
  EXPECT_EQ(installed_voices(f.path(), "en"),
            (std::vector<std::string>{"af_heart", "af_bella", "am_michael", "am_fenrir"}));
  // The basic voice's style file is required; the others are optional.
  f.remove("af_heart.bin");
  EXPECT_FALSE(installed(f.path(), "en"));

  f.voice("em_alex", 1);
  EXPECT_FALSE(installed(f.path(), "es"));
  f.voice("ef_dora", 1);
  EXPECT_TRUE(installed(f.path(), "es"));
  EXPECT_EQ(installed_voices(f.path(), "es"), (std::vector<std::string>{"ef_dora", "em_alex"}));
  EXPECT_FALSE(installed(f.path(), "ko"));
  EXPECT_FALSE(installed(f.path(), "fr"));

  f.voice("zf_xiaoxiao", 1);
  f.file("dict.txt");
  f.file("pinyin.txt");
  EXPECT_FALSE(installed(f.path(), "zh"));
  f.file("kMandarin.txt");
  EXPECT_TRUE(installed(f.path(), "zh"));

  // Without a model nothing is installed.
  f.remove("model.onnx");
  f.remove("model_quantized.onnx");
  EXPECT_FALSE(installed(f.path(), "es"));
}

TEST(StockVoices, JapaneseNeedsItsWordListAndADictionary) {
  Folder f;
  f.file("model.onnx");
  f.file("tokenizer.json");
  f.voice("jf_alpha", 1);
  EXPECT_FALSE(installed(f.path(), "ja"));
  f.file("ja_words.txt");
  const bool system_dictionary =
      fs::is_regular_file(fs::path(g2p::Japanese::kSystemDictionary) / "sys.dic");
  EXPECT_EQ(installed(f.path(), "ja"), system_dictionary);
  fs::create_directory(f.path() / g2p::Japanese::kDictionaryFolder);
  f.file(g2p::Japanese::kDictionaryMarker);
  EXPECT_TRUE(installed(f.path(), "ja"));
}

TEST(StockVoices, WantedVoiceOrTheBasicOne) {
  Folder f;
  f.voice("af_bella", 1);
  const auto voices = language("en")->voices;
  const struct {
    std::optional<std::string> wanted;
    std::string_view taken;
  } cases[] = {
      {"af_bella", "af_bella"},
      {"ef_dora", "af_heart"},
      {"am_michael", "af_heart"},
      {"AF_BELLA", "af_heart"},
      {std::nullopt, "af_heart"},
      {"af_heart", "af_heart"},  // the basic voice's file is never looked at
  };
  for (const auto& c : cases)
    EXPECT_EQ(installed_or_basic(f.path(), voices, c.wanted), c.taken) << c.wanted.value_or("-");
}

TEST(StockVoices, ThreadsAndSpeed) {
  const std::pair<std::optional<std::size_t>, std::size_t> threads[] = {
      {std::nullopt, 2}, {1, 2}, {8, 2}, {12, 3}, {15, 3}, {16, 4}, {64, 4}};
  for (const auto& [cores, n] : threads)
    EXPECT_EQ(detail::intra_op_threads(cores), n) << cores.value_or(0);
  const std::pair<double, float> speeds[] = {{0.2, 0.5f}, {0.5, 0.5f}, {1.25, 1.25f},
                                             {3.0, 2.0f}, {-1, 0.5f},  {std::nan(""), 1.0f}};
  for (const auto& [given, used] : speeds) EXPECT_EQ(detail::clamped_speed(given), used) << given;
}

TEST(StockVoices, StyleTables) {
  for (std::size_t size : {0, 4, 1023, 1025, 522239})
    EXPECT_EQ(detail::styles(std::string(size, '\0')).error().message(),
              "speech synthesis: voice style file has the wrong size")
        << size;
  auto one = detail::styles(style_bytes(1, 7));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), kStyleWidth);
  EXPECT_EQ(detail::style_row(*one, 300)[0], 7);

  auto table = detail::styles(style_bytes(100));
  ASSERT_TRUE(table);
  const std::pair<std::size_t, float> rows[] = {{7, 7}, {0, 0}, {99, 99}, {100, 99}, {300, 99}};
  for (const auto& [ids, row] : rows) {
    auto r = detail::style_row(*table, ids);
    ASSERT_EQ(r.size(), kStyleWidth);
    EXPECT_EQ(r.front(), row) << ids;
    EXPECT_EQ(r.back(), row) << ids;
  }
  auto catalogue = detail::styles(style_bytes(510));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->size() * sizeof(float), 522240u);
}

TEST(StockVoices, SymbolTable) {
  auto vocab = base::parse_json(R"({"a": 1, "ɐ": 2, "🙂": 3, "ab": 4, "b": "5", "c": 1.5,
      "d": -6, "e": 9223372036854775807, "f": 9223372036854775808, "": 7, "g": null})");
  ASSERT_TRUE(vocab);
  const std::unordered_map<char32_t, std::int64_t> want = {
      {U'a', 1}, {U'ɐ', 2}, {U'🙂', 3}, {U'd', -6}, {U'e', 9223372036854775807}};
  EXPECT_EQ(detail::symbols(*vocab), want);
}

TEST(StockVoices, PiecesOfAtMost510Characters) {
  auto s = [](std::size_t n, char32_t c = U'a') { return std::u32string(n, c); };
  const struct {
    std::string_view what;
    std::u32string phonemes;
    std::vector<std::u32string> pieces;
  } cases[] = {
      {"exactly 510", s(510), {s(510)}},
      {"sentence mark wins",
       s(100) + U"." + s(200) + U"," + s(100) + U" " + s(200),
       {s(100) + U".", s(200) + U"," + s(100) + U" " + s(200)}},
      {"the last sentence mark",
       s(100) + U"!" + s(100) + U"…" + s(400),
       {s(100) + U"!" + s(100) + U"…", s(400)}},
      {"clause mark over space",
       s(300) + U"—" + s(100) + U" " + s(200),
       {s(300) + U"—", s(100) + U" " + s(200)}},
      {"space, trimmed", s(400) + U" " + s(200), {s(400), s(200)}},
      {"no mark: after 510", s(511), {s(510), s(1)}},
      {"a mark past 510 does not count", s(510) + U"." + s(10), {s(510), U"." + s(10)}},
      {"mark at position 509", s(509) + U"?" + s(5), {s(509) + U"?", s(5)}},
      {"an empty piece is kept", s(600, U' ') + U"ab", {U"", U"ab"}},
      {"several pieces", s(1200), {s(510), s(510), s(180)}},
      {"white space only", U"  \n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::cut(c.phonemes), c.pieces) << c.what;
}

// A folder with the tiny model, the symbol table and Spanish voices whose rows differ.
class StockVoiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(models_ / "stock.onnx"))
      testing::make_model(models_, "stock.onnx", "stock_voice", {});
    fs::copy_file(models_ / "stock.onnx", f_.path() / "model_quantized.onnx",
                  fs::copy_options::overwrite_existing);
    f_.remove("model.onnx");
    f_.file("tokenizer.json", tokenizer_json());
    f_.voice("ef_dora", 100);
    f_.voice("em_alex", 100, 1000);
  }

  std::expected<BundledVoice, Error> load(std::optional<std::string> wanted = std::nullopt) {
    return BundledVoice::load_voice(f_.path(), "es-MX", false, wanted);
  }

  // One model run as the tiny model spells it out.
  struct Run {
    std::vector<std::int64_t> ids;
    float row;
    float speed;
    bool operator==(const Run&) const = default;
  };

  static std::vector<Run> runs(const Speech& speech) {
    std::vector<Run> out;
    const auto& s = speech.samples;
    for (std::size_t i = 0; i < s.size();) {
      EXPECT_EQ(s[i], 0) << "a run starts with id 0";
      Run r;
      for (++i; i < s.size() && s[i] != 0; ++i) r.ids.push_back(static_cast<std::int64_t>(s[i]));
      if (i + 2 >= s.size()) {
        ADD_FAILURE() << "a run ends early";
        break;
      }
      r.row = s[i + 1] / kStyleWidth;
      r.speed = s[i + 2];
      out.push_back(std::move(r));
      i += 3;
    }
    return out;
  }

  // What the voice should send for a text: its Spanish phonemes, cut, known symbols only.
  std::vector<Run> expected(std::string_view text, float base, float speed) {
    auto symbols = detail::symbols((*base::parse_json(tokenizer_json()))["model"]["vocab"]);
    std::vector<Run> out;
    for (const auto& piece : detail::cut(base::text::to_u32(g2p::Spanish().phonemes(text)))) {
      Run r{{}, 0, speed};
      for (char32_t c : piece)
        if (symbols.contains(c)) r.ids.push_back(symbols[c]);
      if (r.ids.empty()) continue;
      r.row = std::min<float>(static_cast<float>(r.ids.size()), 99) + base;
      out.push_back(std::move(r));
    }
    return out;
  }

  testing::TempDir models_{"lumra-stock-model"};
  Folder f_;
};

TEST_F(StockVoiceRun, ReadsEveryPieceWithItsStyleRowAndSpeed) {
  auto voice = load();
  ASSERT_TRUE(voice) << voice.error().message();
  EXPECT_EQ(voice->voice(), "ef_dora");

  auto hola = voice->synthesize("hola", 3.0);
  ASSERT_TRUE(hola) << hola.error().message();
  EXPECT_EQ(hola->rate, 24000u);
  const auto one = runs(*hola);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one, expected("hola", 0, 2.0f));
  EXPECT_FALSE(one[0].ids.empty());

  // Long enough for several pieces, with sentences to cut at.
  std::string text;
  for (int i = 0; i < 60; ++i) text += "la casa de mi padre es muy grande. ";
  auto long_text = voice->synthesize(text, 0.2);
  ASSERT_TRUE(long_text);
  const auto many = runs(*long_text);
  EXPECT_GT(many.size(), 2u);
  EXPECT_EQ(many, expected(text, 0, 0.5f));
  for (const auto& r : many) EXPECT_LE(r.ids.size(), kPieceLength);
}

TEST_F(StockVoiceRun, NothingKnownGivesNoSpeech) {
  auto voice = load();
  ASSERT_TRUE(voice);
  for (std::string_view text : {"", "   ", "🙂🙂", "…"}) {
    auto s = voice->synthesize(text, 1.0);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(*s, (Speech{{}, 24000})) << text;
  }
}

TEST_F(StockVoiceRun, SwitchesVoicesAndKeepsTheirTables) {
  auto voice = load("em_alex");
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->voice(), "em_alex");
  auto row = [&] {
    auto s = voice->synthesize("hola", 1.0);
    return s && !runs(*s).empty() ? runs(*s)[0].row : -1;
  };
  const float ids = expected("hola", 0, 1)[0].row;
  EXPECT_EQ(row(), ids + 1000);
  ASSERT_TRUE(voice->use_voice(std::nullopt));
  EXPECT_EQ(voice->voice(), "ef_dora");
  EXPECT_EQ(row(), ids);

  // Switching back reads no file: the table was kept.
  f_.voice("em_alex", 100, 2000);
  ASSERT_TRUE(voice->use_voice("em_alex"));
  EXPECT_EQ(row(), ids + 1000);
  // A voice of another language, or one whose file is missing, is the basic voice.
  ASSERT_TRUE(voice->use_voice("af_heart"));
  EXPECT_EQ(voice->voice(), "ef_dora");
  ASSERT_TRUE(voice->use_voice("em_santa"));
  EXPECT_EQ(voice->voice(), "ef_dora");

  // A bad style file leaves the current voice as it was.
  f_.file("em_santa.bin", std::string(1023, '\0'));
  auto refused = voice->use_voice("em_santa");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "speech synthesis: voice style file has the wrong size");
  EXPECT_EQ(voice->voice(), "ef_dora");
  EXPECT_EQ(row(), ids);
}

TEST_F(StockVoiceRun, LoadFailures) {
  const std::string dir = f_.path().string();
  EXPECT_EQ(BundledVoice::load_voice(f_.path(), "fr", false, {}).error(), Error::no_voice("fr"));
  EXPECT_EQ(BundledVoice::load_voice(f_.path(), "ko", false, {}).error(), Error::no_voice("ko"));

  const struct {
    std::string_view what;
    std::function<void()> spoil;
    std::string message;
  } cases[] = {
      {"a 1023-byte style file", [&] { f_.file("ef_dora.bin", std::string(1023, '\0')); },
       "voice style file has the wrong size"},
      {"an empty style file", [&] { f_.file("ef_dora.bin", ""); },
       "voice style file has the wrong size"},
      {"no style file", [&] { f_.remove("ef_dora.bin"); }, dir + "/ef_dora.bin not found"},
      {"no tokenizer", [&] { f_.remove("tokenizer.json"); }, dir + "/tokenizer.json not found"},
      {"no vocab", [&] { f_.file("tokenizer.json", R"({"model": {"vocab": []}})"); },
       "symbol table without model.vocab"},
      {"no model", [&] { f_.remove("model_quantized.onnx"); }, "no voice model in " + dir},
  };
  for (const auto& c : cases) {
    SetUp();
    c.spoil();
    auto v = load();
    ASSERT_FALSE(v) << c.what;
    EXPECT_EQ(v.error(), Error::synthesis(c.message)) << c.what;
  }

  SetUp();
  f_.file("tokenizer.json", "{\"model\": ");
  auto bad_json = load();
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(bad_json.error().kind(), Error::Kind::Synthesis);
  EXPECT_FALSE(bad_json.error().detail().empty());

  // The model file decides which is loaded: a broken one is reported in the runtime's words.
  SetUp();
  f_.file("model.onnx", "not a model");
  auto broken = BundledVoice::load_voice(f_.path(), "es", true, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Error::Kind::Synthesis);
  EXPECT_TRUE(load()) << "without prefer_full the quantized model is loaded";
  fs::copy_file(models_ / "stock.onnx", f_.path() / "model.onnx",
                fs::copy_options::overwrite_existing);
  f_.file("model_quantized.onnx", "not a model");
  EXPECT_TRUE(BundledVoice::load_voice(f_.path(), "es", true, {}));
}

TEST_F(StockVoiceRun, AWaveformOfAnotherTypeIsAnError) {
  testing::make_model(models_, "double.onnx", "stock_voice", {"waveform_type=\"double\""});
  fs::copy_file(models_ / "double.onnx", f_.path() / "model_quantized.onnx",
                fs::copy_options::overwrite_existing);
  auto voice = load();
  ASSERT_TRUE(voice);
  auto s = voice->synthesize("hola", 1.0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::Synthesis);
}

// The process's neural voices are these: once the folder is there, the voice list offers
// them and the renderer reads with the chosen one, with nothing else to wire.
TEST_F(StockVoiceRun, TheProgramsVoicesAreThese) {
  const VoiceSources sources{
      neural_voices(), std::make_shared<SystemVoices>(std::make_shared<fakes::Synthesizer>())};
  const auto list = voice_list("es-ES", f_.path(), sources);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Voice{"ef_dora", "Dora", false, Gender::Female}));
  EXPECT_EQ(list[1], (Voice{"em_alex", "Alex", false, Gender::Male}));
  EXPECT_EQ(sources.neural->stock_language("ES_mx"), "es");

  WhisperConfig config;
  config.language = "es";
  config.voice_model_dir = f_.path();
  config.voices = {{"es", "em_alex"}};
  EXPECT_TRUE(reads_locally(config, sources));
  Renderer renderer(config, sources);
  auto spoken = renderer.render("hola", "es");
  ASSERT_TRUE(spoken) << spoken.error().message();
  EXPECT_EQ(runs(*spoken), expected("hola", 1000, 1.0f));
}

// Outside files: random tokenizers and style files are refused or read, never a crash;
// a large symbol table and long random text read whole.
TEST_F(StockVoiceRun, RandomAndLargeInput) {
  std::mt19937 rng(54);
  const std::string pieces[] = {"{", "}", "\"model\"", "\"vocab\"", ":",     ",",     "\"a\"", "1",
                                "[", "]", "\"\xff\"",  "-9",        "1e400", "\"ɐ\"", "null",  " "};
  for (int i = 0; i < 200; ++i) {
    std::string text;
    for (int n = std::uniform_int_distribution(0, 40)(rng); n > 0; --n)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    f_.file("tokenizer.json", text);
    (void)load();
  }
  for (int i = 0; i < 50; ++i) {
    std::string bytes(std::uniform_int_distribution(0, 4096)(rng), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    auto table = detail::styles(bytes);
    EXPECT_EQ(table.has_value(), !bytes.empty() && bytes.size() % 1024 == 0);
  }

  std::string vocab = R"({"model": {"vocab": {"a": 40)";
  for (char32_t c = 0x4E00; vocab.size() < 100'000; ++c)
    vocab += ", \"" + base::text::to_utf8(c) + "\": " + std::to_string(c);
  f_.file("tokenizer.json", vocab + "}}}");
  auto voice = load();
  ASSERT_TRUE(voice) << voice.error().message();

  std::string text;
  const std::string_view words[] = {"hola", "¿qué?", "12", "-3,5", "🙂", "中文", "  ", "—", "…"};
  while (text.size() < 100'000)
    text += std::string(words[rng() % std::size(words)]) + (rng() % 7 == 0 ? ". " : " ");
  auto s = voice->synthesize(text, 1.0);
  ASSERT_TRUE(s);
  const auto read = runs(*s);
  EXPECT_FALSE(read.empty());
  for (const auto& r : read) EXPECT_LE(r.ids.size(), kPieceLength);
}

}  // namespace
}  // namespace lumra::speech::bundled
