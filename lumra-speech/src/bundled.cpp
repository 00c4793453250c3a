#include "lumra/speech/bundled.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "bundled_detail.hpp"
#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/speech/g2p/english.hpp"
#include "lumra/speech/g2p/japanese.hpp"
#include "lumra/speech/g2p/mandarin.hpp"

namespace lumra::speech::bundled {
namespace {

namespace text = base::text;
using g2p::English;
using g2p::Japanese;
using g2p::Mandarin;

constexpr std::array<std::string_view, 5> kEnglishVoices = {"af_heart", "af_bella", "af_nicole",
                                                            "am_michael", "am_fenrir"};
constexpr std::array<std::string_view, 3> kSpanishVoices = {"ef_dora", "em_alex", "em_santa"};
constexpr std::array<std::string_view, 4> kJapaneseVoices = {"jf_alpha", "jf_gongitsune",
                                                             "jf_nezumi", "jm_kumo"};
constexpr std::array<std::string_view, 4> kMandarinVoices = {"zf_xiaoxiao", "zf_xiaoyi", "zm_yunxi",
                                                             "zm_yunjian"};

constexpr std::array<std::string_view, 2> kEnglishFiles = {English::kGold, English::kSilver};
constexpr std::array<std::string_view, 2> kJapaneseFiles = {Japanese::kWordList,
                                                            Japanese::kDictionaryMarker};
constexpr std::array<std::string_view, 3> kMandarinFiles = {
    Mandarin::kFrequencies, Mandarin::kWordReadings, Mandarin::kCharReadings};

// Far beyond the catalogue's files (a few KB of symbols, 510 rows of style).
constexpr std::size_t kLargestTokenizer = 16u << 20;
constexpr std::size_t kLargestStyles = 16u << 20;

bool regular(const Path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Path style_file(const Path& folder, std::string_view voice) {
  return folder / (std::string(voice) + ".bin");
}

// The Japanese converter falls back to Debian's IPADIC while the folder has no copy.
bool converter_file_present(const Path& folder, std::string_view file) {
  if (regular(folder / file)) return true;
  return file == Japanese::kDictionaryMarker &&
         regular(Path(Japanese::kSystemDictionary) / "sys.dic");
}

bool installed_where(const Path& folder, const VoiceLanguage& entry) {
  return model(folder, false) && regular(style_file(folder, entry.voices.front())) &&
         regular(folder / kTokenizer) && std::ranges::all_of(entry.files, [&](std::string_view f) {
           return converter_file_present(folder, f);
         });
}

Error failed(std::string message) { return Error::synthesis(std::move(message)); }

std::expected<std::vector<float>, Error> read_styles(const Path& file) {
  auto bytes = base::read_file(file, kLargestStyles);
  if (!bytes) return std::unexpected(failed(bytes.error().message()));
  return detail::styles(*bytes);
}

std::expected<std::unordered_map<char32_t, std::int64_t>, Error> read_symbols(const Path& folder) {
  const Path file = folder / kTokenizer;
  if (!regular(file)) return std::unexpected(failed(file.string() + " not found"));
  auto bytes = base::read_file(file, kLargestTokenizer);
  if (!bytes) return std::unexpected(failed(bytes.error().message()));
  auto json = base::parse_json(*bytes);
  if (!json) return std::unexpected(failed(json.error().message()));
  const base::Json* vocab = nullptr;
  if (json->is_object()) {
    auto m = json->find("model");
    if (m != json->end() && m->is_object()) {
      auto v = m->find("vocab");
      if (v != m->end() && v->is_object()) vocab = &*v;
    }
  }
  if (!vocab) return std::unexpected(failed("symbol table without model.vocab"));
  return detail::symbols(*vocab);
}

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }
bool is_clause_mark(char32_t c) { return c == U',' || c == U';' || c == U':' || c == U'—'; }

std::u32string_view trimmed(std::u32string_view s) {
  while (!s.empty() && text::is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && text::is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::array<VoiceLanguage, 4> kVoiceLanguages = {{
    {"en", kEnglishVoices, kEnglishFiles},
    {"es", kSpanishVoices, {}},
    {"ja", kJapaneseVoices, kJapaneseFiles},
    {"zh", kMandarinVoices, kMandarinFiles},
}};

const VoiceLanguage* language(std::string_view tag) {
  const std::string code = primary_subtag(tag);
  for (const auto& entry : kVoiceLanguages)
    if (entry.code == code) return &entry;
  return nullptr;
}

bool has_voice(std::string_view tag) { return language(tag) || is_korean(tag); }

std::optional<Path> model(const Path& folder, bool prefer_full) {
  const auto order = prefer_full ? std::array{kFullModel, kQuantizedModel}
                                 : std::array{kQuantizedModel, kFullModel};
  for (std::string_view name : order)
    if (regular(folder / name)) return folder / name;
  return std::nullopt;
}

bool installed(const Path& folder, std::string_view tag) {
  const VoiceLanguage* entry = language(tag);
  return entry && installed_where(folder, *entry);
}

std::vector<std::string> installed_voices(const Path& folder, std::string_view tag) {
  std::vector<std::string> out;
  const VoiceLanguage* entry = language(tag);
  if (!entry || !installed_where(folder, *entry)) return out;
  for (std::string_view voice : entry->voices)
    if (regular(style_file(folder, voice))) out.emplace_back(voice);
  return out;
}

std::string installed_or_basic(const Path& folder, std::span<const std::string_view> voices,
                               const std::optional<std::string>& wanted) {
  std::string_view taken = voices.front();
  if (wanted && std::ranges::find(voices, *wanted) != voices.end()) taken = *wanted;
  if (taken != voices.front() && !regular(style_file(folder, taken))) taken = voices.front();
  return std::string(taken);
}

std::string display_name(std::string_view id) {
  const std::size_t cut = id.find('_');
  const std::u32string rest = text::to_u32(cut == id.npos ? id : id.substr(cut + 1));
  if (rest.empty()) return {};
  return text::to_utf8(text::upper_char(rest.front()) + rest.substr(1));
}

namespace detail {

std::size_t intra_op_threads(std::optional<std::size_t> cores) {
  if (!cores) return 2;
  return std::clamp<std::size_t>(*cores / 4, 2, 4);
}

std::expected<Ort::Session, Error> session(const Path& model) {
  // The voice reads beside the live recogniser and translator, so it takes a quarter of
  // the cores rather than the runtime's usual count.
  auto options = runtime::with_cpu_threads(intra_op_threads(runtime::available_threads()),
                                           [] { return runtime::session(runtime::Cpu{}); });
  if (!options) return std::unexpected(failed(options.error().message()));
  auto session = runtime::commit_file(*options, model);
  if (!session) return std::unexpected(failed(session.error().message()));
  return std::move(*session);
}

std::unordered_map<char32_t, std::int64_t> symbols(const base::Json& vocab) {
  std::unordered_map<char32_t, std::int64_t> out;
  for (const auto& [key, value] : vocab.items()) {
    if (!value.is_number_integer() || !text::is_valid_utf8(key)) continue;
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      continue;
    const std::u32string chars = text::to_u32(key);
    if (chars.size() == 1) out[chars.front()] = value.get<std::int64_t>();
  }
  return out;
}

std::expected<std::vector<float>, Error> styles(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 1024 != 0)
    return std::unexpected(failed("voice style file has the wrong size"));
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), bytes.size());
  if constexpr (std::endian::native == std::endian::big) {
    for (float& f : out) f = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(f)));
  }
  return out;
}

std::span<const float> style_row(std::span<const float> table, std::size_t ids) {
  const std::size_t rows = table.size() / kStyleWidth;
  return table.subspan(std::min(ids, rows - 1) * kStyleWidth, kStyleWidth);
}

std::vector<std::u32string> cut(std::u32string_view rest) {
  std::vector<std::u32string> out;
  while (rest.size() > kPieceLength) {
    const std::u32string_view window = rest.substr(0, kPieceLength);
    auto last = [&](bool (*is)(char32_t)) {
      for (std::size_t i = window.size(); i-- > 0;)
        if (is(window[i])) return i;
      return window.npos;
    };
    std::size_t at = last(is_sentence_mark);
    if (at == window.npos) at = last(is_clause_mark);
    if (at == window.npos) at = last([](char32_t c) { return c == U' '; });
    if (at == window.npos) at = kPieceLength - 1;
    // An empty piece is kept; it gives no model run.
    out.emplace_back(trimmed(rest.substr(0, at + 1)));
    rest.remove_prefix(at + 1);
  }
  if (auto tail = trimmed(rest); !tail.empty()) out.emplace_back(tail);
  return out;
}

float clamped_speed(double speed) {
  // NaN reads at the ordinary pace rather than reaching the model.
  if (!(speed == speed)) return 1.0f;
  return static_cast<float>(std::clamp(speed, 0.5, 2.0));
}

}  // namespace detail

struct BundledVoice::Session {
  Ort::Session session;
};

BundledVoice::BundledVoice(std::unique_ptr<Session> session,
                           std::unordered_map<char32_t, std::int64_t> symbols,
                           std::unique_ptr<g2p::G2p> converter, const VoiceLanguage& entry,
                           Path folder, std::string voice, std::vector<float> style)
    : session_(std::move(session)),
      symbols_(std::move(symbols)),
      converter_(std::move(converter)),
      entry_(&entry),
      folder_(std::move(folder)),
      voice_(std::move(voice)),
      style_(std::move(style)) {}

BundledVoice::BundledVoice(BundledVoice&&) noexcept = default;
BundledVoice& BundledVoice::operator=(BundledVoice&&) noexcept = default;
BundledVoice::~BundledVoice() = default;

std::expected<BundledVoice, Error> BundledVoice::load_voice(
    const Path& folder, std::string_view tag, bool prefer_full,
    const std::optional<std::string>& wanted) {
  const VoiceLanguage* entry = language(tag);
  if (!entry) return std::unexpected(Error::no_voice(std::string(tag)));
  std::string voice = installed_or_basic(folder, entry->voices, wanted);
  LUMRA_TRY(symbols, read_symbols(folder));
  const Path styles = style_file(folder, voice);
  if (!regular(styles)) return std::unexpected(failed(styles.string() + " not found"));
  LUMRA_TRY(style, read_styles(styles));
  auto converter = g2p::converter(entry->code, folder);
  if (!converter) return std::unexpected(failed(converter.error().message()));
  const auto file = model(folder, prefer_full);
  if (!file) return std::unexpected(failed("no voice model in " + folder.string()));
  LUMRA_TRY(session, detail::session(*file));
  return BundledVoice(std::make_unique<Session>(std::move(*session)), std::move(*symbols),
                      std::move(*converter), *entry, folder, std::move(voice), std::move(*style));
}

std::expected<void, Error> BundledVoice::use_voice(const std::optional<std::string>& wanted) {
  std::string choice = installed_or_basic(folder_, entry_->voices, wanted);
  if (choice == voice_) return {};
  std::vector<float> table;
  if (auto node = earlier_.extract(choice)) {
    table = std::move(node.mapped());
  } else {
    LUMRA_TRY(read, read_styles(style_file(folder_, choice)));
    table = std::move(*read);
  }
  earlier_.insert_or_assign(std::move(voice_), std::move(style_));
  voice_ = std::move(choice);
  style_ = std::move(table);
  return {};
}

std::expected<Speech, Error> BundledVoice::synthesize(std::string_view words, double speed) {
  float pace = detail::clamped_speed(speed);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  static constexpr std::array<const char*, 3> kInputs = {"input_ids", "style", "speed"};
  static constexpr std::array<const char*, 1> kOutputs = {"waveform"};
  std::vector<std::int64_t> ids;
  std::vector<float> row;
  // Each piece's waveform is kept as the runtime gave it and copied once at the end.
  std::vector<Ort::Value> waves;
  std::size_t samples = 0;
  for (const std::u32string& piece : detail::cut(text::to_u32(converter_->phonemes(words)))) {
    ids.assign(1, 0);
    for (char32_t c : piece)
      if (auto it = symbols_.find(c); it != symbols_.end()) ids.push_back(it->second);
    const std::size_t n = ids.size() - 1;
    if (n == 0) continue;
    ids.push_back(0);
    const auto style = detail::style_row(style_, n);
    row.assign(style.begin(), style.end());
    auto ran = runtime::ort_try([&] {
      const std::array<std::int64_t, 2> id_shape = {1, static_cast<std::int64_t>(ids.size())};
      const std::array<std::int64_t, 2> style_shape = {1, static_cast<std::int64_t>(kStyleWidth)};
      const std::array<std::int64_t, 1> speed_shape = {1};
      std::array<Ort::Value, 3> inputs = {
          Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), id_shape.data(),
                                                 id_shape.size()),
          Ort::Value::CreateTensor<float>(memory, row.data(), row.size(), style_shape.data(),
                                          style_shape.size()),
          Ort::Value::CreateTensor<float>(memory, &pace, 1, speed_shape.data(), speed_shape.size()),
      };
      auto outputs = session_->session.Run(Ort::RunOptions{nullptr}, kInputs.data(), inputs.data(),
                                           inputs.size(), kOutputs.data(), kOutputs.size());
      const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("the model's waveform is not 32-bit floats");
      samples += info.GetElementCount();
      waves.push_back(std::move(outputs[0]));
    });
    if (!ran) return std::unexpected(failed(ran.error().message()));
  }
  Speech out{{}, kSampleRate};
  out.samples.reserve(samples);
  for (const Ort::Value& wave : waves) {
    const float* from = wave.GetTensorData<float>();
    out.samples.insert(out.samples.end(), from,
                       from + wave.GetTensorTypeAndShapeInfo().GetElementCount());
  }
  return out;
}

}  // namespace lumra::speech::bundled
