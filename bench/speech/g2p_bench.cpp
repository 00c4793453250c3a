// Phonemes per second of each converter over a 10,000-word text of meeting-like
// sentences (numbers, amounts, names, punctuation), against eSpeak NG reading the same
// text to IPA, the text-to-phonemes a user would otherwise pick; for Japanese also
// against the bare morphological analyser, the floor of that converter. The voice
// folder is written here: English dictionaries and Mandarin files of the real ones'
// size, with readings made up for the text's words; Japanese uses Debian's IPADIC.

#include <espeak-ng/speak_lib.h>
#include <fmt/format.h>
#include <mecab.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/speech/g2p/english.hpp"
#include "lumra/speech/g2p/japanese.hpp"
#include "lumra/speech/g2p/mandarin.hpp"
#include "lumra/speech/g2p/spanish.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace {

using namespace lumra::speech::g2p;
namespace text = lumra::base::text;
constexpr std::size_t kWords = 10'000;

const char* const kEnglish[] = {
    "The budget for 2025 grew by 12.5% to $3.50 million, and the team signed off on it.",
    "Mina said the second plan works, but we still need the FBI report by Friday.",
    "I'll send the updated slides to everyone before the meeting starts at 9am.",
    "Halvor's numbers were 1,984 units in March and 2,310 units in April.",
    "We stopped the rollout because the servers were overloaded on the 21st.",
    "Could you walk us through the quarterly forecast and the hiring plans?",
    "The customers asked for faster shipping, cheaper plans and better support.",
    "Our roadmap covers the mobile app, the website and the desktop client.",
};
const char* const kSpanish[] = {
    "El presupuesto de 2025 creció un 12,5% hasta 3.500.000 dólares y el equipo lo aprobó.",
    "Mina dijo que el segundo plan funciona, pero necesitamos el informe antes del viernes.",
    "Enviaré las diapositivas actualizadas a todos antes de que empiece la reunión.",
    "Las cifras de Halvor fueron 1.984 unidades en marzo y 2.310 en abril.",
    "Detuvimos el despliegue porque los servidores estaban sobrecargados el día 21.",
    "¿Podrías explicarnos la previsión trimestral y los planes de contratación?",
    "Los clientes pidieron envíos más rápidos, planes más baratos y mejor soporte.",
};
const char* const kJapanese[] = {
    "2025年の予算は12.5%増えて350万円になり、チームはそれを承認しました。",
    "ミナさんは二つ目の計画はうまくいくと言いましたが、金曜日までに報告書が必要です。",
    "会議が始まる前に、更新したスライドを皆さんに送ります。",
    "3月は1,984台、4月は2,310台でした。",
    "21日にサーバーが過負荷になったので、公開を止めました。",
    "四半期の見通しと採用計画について説明していただけますか？",
    "お客様からは、もっと速い配送と安いプランとよいサポートを求められました。",
};
const char* const kMandarin[] = {
    "2025年的预算增长了12.5%，达到350万元，团队已经批准了。",
    "米娜说第二个计划可行，但是我们需要在星期五之前拿到报告。",
    "会议开始之前，我会把更新的幻灯片发给大家。",
    "三月份是1984台，四月份是2310台。",
    "因为服务器在21号过载了，所以我们停止了发布。",
    "你能给我们讲一下季度预测和招聘计划吗？",
    "客户要求更快的配送、更便宜的套餐和更好的支持。",
};

template <std::size_t N>
std::string once(const char* const (&sentences)[N]) {
  std::string out;
  for (const char* s : sentences) out += std::string(s) + " ";
  return out;
}

bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Sentences in turn until the text holds `words` words as `count` counts them.
template <std::size_t N>
std::string text_of(const char* const (&sentences)[N],
                    const std::function<std::size_t(const std::string&)>& count) {
  std::string out;
  std::size_t words = 0;
  for (std::size_t i = 0; words < kWords; ++i) {
    const std::string s = sentences[i % N];
    words += count(s);
    out += s + " ";
  }
  return out;
}

std::size_t spaced_words(const std::string& s) { return text::split_whitespace(s).size(); }

std::size_t symbols(const std::string& phonemes) {
  std::size_t n = 0;
  for (char32_t c : text::to_u32(phonemes)) n += c != U' ';
  return n;
}

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    best =
        std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  return best;
}

std::string espeak_ipa(const std::string& input) {
  std::string out;
  const void* p = input.c_str();
  while (p) {
    if (const char* ph = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, espeakPHONEMES_IPA)) {
      out += ph;
      out += ' ';
    }
  }
  return out;
}

std::string random_word(std::mt19937& rng, std::size_t min, std::size_t max) {
  std::string w(std::uniform_int_distribution<std::size_t>(min, max)(rng), 'a');
  for (char& c : w) c = static_cast<char>('a' + rng() % 26);
  return w;
}

// us_silver.json and us_gold.json of about the real files' entry count: the text's
// words with readings from the letter rules, the rest made up.
void write_english(const lumra::testing::TempDir& dir, const std::string& sample) {
  lumra::testing::write_file(dir / "us_silver.json", "{}");
  lumra::testing::write_file(dir / "us_gold.json", "{}");
  const English rules = *English::load(dir.path());
  lumra::base::Json silver = lumra::base::Json::object(), gold = lumra::base::Json::object();
  std::mt19937 rng(7);
  for (int i = 0; i < 120'000; ++i) silver[random_word(rng, 3, 12)] = random_word(rng, 3, 10);
  for (int i = 0; i < 60'000; ++i)
    gold[random_word(rng, 3, 12)] = {{"DEFAULT", random_word(rng, 3, 10)}, {"NN", "x"}};
  for (const Piece& p : pieces(sample))
    if (p.is_word() && text::char_count(p.text) > 2) gold[text::lower(p.text)] = rules.word(p.text);
  for (const char* w :
       {"zero",    "one",   "two",   "three",  "four",    "five",     "six",     "seven",
        "eight",   "nine",  "ten",   "twenty", "hundred", "thousand", "million", "dollars",
        "percent", "point", "cents", "and",    "the",     "a"})
    silver[w] = rules.word(w);
  lumra::testing::write_file(dir / "us_silver.json", lumra::base::dump_json(silver));
  lumra::testing::write_file(dir / "us_gold.json", lumra::base::dump_json(gold));
}

// Mandarin files of about the real ones' size: every character of the text and of a
// pool of common ones read with a made-up syllable, every two- and three-character run
// of the text a word with its reading, and 300,000 further words by frequency.
void write_mandarin(const lumra::testing::TempDir& dir, const std::string& sample) {
  static const char* const kSyllables[] = {"zhōng", "guó",  "rén",  "shì",  "de",  "hǎo", "wǒ",
                                           "men",   "jīn",  "tiān", "shuō", "huì", "yì",  "kāi",
                                           "xué",   "qián", "lǜ",   "ér",   "wǔ",  "yuán"};
  std::mt19937 rng(11);
  auto reading = [&] { return std::string(kSyllables[rng() % std::size(kSyllables)]); };
  std::set<char32_t> chars;
  for (char32_t c = 0x4E00; c < 0x4E00 + 20'000; ++c) chars.insert(c);
  const std::u32string s = text::to_u32(sample);
  for (char32_t c : s)
    if (is_han(c)) chars.insert(c);
  std::string k, pinyin, dict;
  for (char32_t c : chars)
    k += fmt::format("U+{:04X}: {}\n", static_cast<std::uint32_t>(c), reading());
  for (std::size_t len : {2, 3})
    for (std::size_t i = 0; i + len <= s.size(); ++i) {
      const std::u32string_view w = std::u32string_view(s).substr(i, len);
      if (!std::all_of(w.begin(), w.end(), is_han)) continue;
      const std::string word = text::to_utf8(w);
      pinyin += word + ":";
      for (std::size_t n = 0; n < len; ++n) pinyin += " " + reading();
      pinyin += "\n";
      dict += fmt::format("{} {}\n", word, 1 + rng() % 5000);
    }
  const std::vector<char32_t> pool(chars.begin(), chars.end());
  for (int i = 0; i < 300'000; ++i) {
    std::u32string w;
    for (std::size_t n = 1 + rng() % 4; n > 0; --n) w += pool[rng() % pool.size()];
    dict += fmt::format("{} {}\n", text::to_utf8(w), 1 + rng() % 1000);
  }
  lumra::testing::write_file(dir / "kMandarin.txt", k);
  lumra::testing::write_file(dir / "pinyin.txt", pinyin);
  lumra::testing::write_file(dir / "dict.txt", dict);
}

}  // namespace

int main() {
  lumra::testing::TempDir dir("lumra-g2p-bench");
  if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
    std::fprintf(stderr, "eSpeak NG would not start\n");
    return 1;
  }
  // The bare analyser, for the Japanese text's word count and as its floor.
  std::string args = fmt::format("mecab -r /dev/null -d {}", Japanese::kSystemDictionary);
  std::unique_ptr<MeCab::Model> model(MeCab::createModel(args.c_str()));
  if (!model) {
    std::fprintf(stderr, "MeCab: %s\n", MeCab::getLastError());
    return 1;
  }
  std::unique_ptr<MeCab::Tagger> tagger(model->createTagger());
  auto analyse = [&](const std::string& s) {
    std::unique_ptr<MeCab::Lattice> lattice(model->createLattice());
    lattice->set_sentence(s.c_str(), s.size());
    std::size_t tokens = 0;
    if (tagger->parse(lattice.get()))
      for (const MeCab::Node* n = lattice->bos_node(); n; n = n->next)
        tokens += n->stat == MECAB_NOR_NODE || n->stat == MECAB_UNK_NODE;
    return tokens;
  };

  const std::string en_text = text_of(kEnglish, spaced_words);
  const std::string es_text = text_of(kSpanish, spaced_words);
  const std::string ja_text = text_of(kJapanese, analyse);
  write_english(dir, once(kEnglish));
  write_mandarin(dir, once(kMandarin));
  lumra::testing::write_file(dir / "ja_words.txt", "報告書\n過負荷\n採用計画\n");

  auto en = English::load(dir.path());
  auto ja = Japanese::load(dir.path());
  auto zh = Mandarin::load(dir.path());
  if (!en || !ja || !zh) {
    std::fprintf(stderr, "a converter would not load\n");
    return 1;
  }
  // The Mandarin text's words are the converter's own cut of its Chinese runs.
  const std::string zh_text = text_of(kMandarin, [&](const std::string& s) {
    std::size_t n = 0;
    std::u32string run;
    for (char32_t c : text::to_u32(s) + U' ') {
      if (is_han(c)) {
        run += c;
      } else if (!run.empty()) {
        n += zh->segment(run).size();
        run.clear();
      }
    }
    return n;
  });
  const Spanish es;

  struct Row {
    const char* name;
    const G2p& converter;
    const std::string& text;
    const char* espeak_voice;
  };
  const Row rows[] = {{"English", *en, en_text, "en"},
                      {"Spanish", es, es_text, "es"},
                      {"Japanese", *ja, ja_text, "ja"},
                      {"Mandarin", *zh, zh_text, "cmn"}};

  std::printf("grapheme-to-phoneme over a 10,000-word text, best of 5 runs\n");
  std::printf("%-9s %8s %10s %9s %14s | %-26s %9s %14s %7s\n", "converter", "bytes", "phonemes",
              "ms", "phonemes/s", "baseline", "ms", "phonemes/s", "ratio");
  for (const Row& r : rows) {
    std::string out;
    const double ours = best_seconds(5, [&] { out = r.converter.phonemes(r.text); });
    const std::size_t n = symbols(out);
    espeak_SetVoiceByName(r.espeak_voice);
    std::string base;
    const double peer = best_seconds(3, [&] { base = espeak_ipa(r.text); });
    const std::size_t m = symbols(base);
    std::printf("%-9s %8zu %10zu %9.1f %14.0f | %-26s %9.1f %14.0f %6.2fx\n", r.name, r.text.size(),
                n, ours * 1e3, n / ours, fmt::format("eSpeak NG ({})", r.espeak_voice).c_str(),
                peer * 1e3, m / peer, ours / peer);
    if (std::string_view(r.name) == "Japanese") {
      std::size_t tokens = 0;
      const double bare = best_seconds(5, [&] { tokens = analyse(r.text); });
      std::printf("%-9s %8s %10s %9s %14s | %-26s %9.1f %14s %6.2fx\n", "", "", "", "", "",
                  fmt::format("MeCab alone ({} tokens)", tokens).c_str(), bare * 1e3, "-",
                  ours / bare);
    }
  }
  std::printf("ratio: our time over the baseline's on the same text (below 1 is faster)\n");
  espeak_Terminate();
  return 0;
}
