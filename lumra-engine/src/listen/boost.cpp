#include "lumra/engine/listen/boost.hpp"

#include <algorithm>
#include <map>

#include "lumra/base/text.hpp"
#include "lumra/engine/core/events.hpp"

namespace lumra::engine::listen::boost {

namespace text = base::text;

namespace {

constexpr double kRate = 16000.0;

class Realtime final : public Stream {
 public:
  explicit Realtime(std::unique_ptr<cloud::soniox::Realtime> client) : client_(std::move(client)) {}
  std::string debug_text() const override { return "cloud realtime recognition"; }
  void feed(Position start, std::span<const float> samples) override {
    client_->feed(start, samples);
  }
  std::optional<std::vector<Piece>> heard(Position from, Position until, bool final) override {
    auto got = client_->heard(from, until, final);
    if (!got) return std::nullopt;
    return pieces(*got);
  }
  bool streaming() override { return client_->streaming(); }
  void forget() override { client_->forget(); }
  bool rough() const override { return client_->rough(); }
  std::optional<Position> ended(Position from, Position until) override {
    return client_->ended(from, until);
  }
  void took(Position position) override { client_->took(position); }

 private:
  std::unique_ptr<cloud::soniox::Realtime> client_;
};

// No sign-in service for cloud recognition is known to this build; a host that has
// one passes its own token source.
class NoSignIn final : public cloud::tokens::Tokens {
 public:
  explicit NoSignIn(std::string base) : base_(std::move(base)) {}
  std::string describe() const override { return "no recognition sign-in for " + base_; }
  [[nodiscard]] std::expected<cloud::tokens::Grant, cloud::tokens::Error> grant() override {
    return std::unexpected(
        cloud::tokens::credential_error("cloud recognition has no sign-in here"));
  }

 private:
  std::string base_;
};

void tell(core::EventSender events, core::Notice notice) {
  (void)events.send(core::notice_event(std::move(notice)));
}

bool begins_white(std::string_view s) {
  std::size_t at = 0;
  return !s.empty() && text::is_white_space(text::next_char(s, at));
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < s.size();) {
    std::size_t from = at;
    char32_t c = text::next_char(s, at);
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.append(s.substr(from, at - from));
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::size_t letters_and_digits(std::string_view s) {
  std::size_t n = 0;
  for (char32_t c : text::to_u32(s)) n += text::is_alphanumeric(c) ? 1 : 0;
  return n;
}

}  // namespace

std::vector<Piece> pieces(const std::vector<cloud::soniox::Piece>& heard) {
  std::vector<Piece> out;
  out.reserve(heard.size());
  for (const auto& p : heard) out.push_back({p.text, p.at, p.span, p.language});
  return out;
}

Cloud realtime_cloud() {
  return Cloud{
      [](const core::CloudRecognition& settings) -> std::shared_ptr<cloud::tokens::Tokens> {
        return std::make_shared<NoSignIn>(settings.base_url);
      },
      [](cloud::soniox::RealtimeConfig settings, std::shared_ptr<cloud::tokens::Tokens> tokens,
         cloud::soniox::OnStatus on_status) -> StreamBox {
        auto client =
            cloud::soniox::Realtime::start(std::move(settings), std::move(tokens), std::move(on_status));
        if (!client) return nullptr;
        return std::make_unique<Realtime>(std::move(client));
      }};
}

cloud::soniox::RealtimeConfig realtime_config(const core::EngineConfig& config) {
  cloud::soniox::RealtimeConfig settings;
  settings.language_hints = {config.pack.source, config.pack.target};
  return settings;
}

StreamBox open_cloud(const core::EngineConfig& config, const core::EventSender& events,
                     std::shared_ptr<std::atomic<bool>> failed, const Cloud& how) {
  if (!config.cloud_recognition) return nullptr;
  auto tokens = how.tokens(*config.cloud_recognition);
  auto on_status = [events, failed](const cloud::soniox::Status& status) {
    if (status.kind == cloud::soniox::Status::Kind::Streaming) {
      tell(events, core::notice::RecognitionInCloud{});
      return;
    }
    if (failed) failed->store(true);
    tell(events, core::notice::RecognitionOnDevice{status.text});
  };
  return how.start(realtime_config(config), std::move(tokens), std::move(on_status));
}

std::expected<void, asr::Error> Gone::set_language(std::string_view tag) {
  return std::unexpected(asr::Error::model("cannot switch to " + asr::quoted(tag)));
}

asr::Transcript tokens_of(const std::vector<Piece>& pieces, Position start, std::size_t samples) {
  asr::Transcript transcript;
  auto& tokens = transcript.tokens;
  const double length = double(samples) / kRate;
  double previous = 0;
  for (const auto& piece : pieces) {
    if (piece.span) {
      double at = std::clamp((double(piece.span->first) - double(start)) / kRate, previous,
                             std::max(previous, length));
      std::string t = piece.text;
      // The first token starts a word.
      if (tokens.empty() && !begins_white(t)) t = t.empty() ? " " : " " + t;
      tokens.push_back({std::move(t), std::nullopt, float(at)});
      previous = at;
      continue;
    }
    double at = std::clamp((double(piece.at) - double(start)) / kRate - 0.6, previous,
                           std::max(previous, length));
    auto words = split_words(piece.text);
    const bool continues = !begins_white(piece.text) && !tokens.empty();
    for (std::size_t k = 1; k <= words.size(); ++k) {
      double when = previous + (at - previous) * double(k) / double(words.size());
      std::string t = (k == 1 && continues) ? words[0] : " " + words[k - 1];
      tokens.push_back({std::move(t), std::nullopt, float(when)});
    }
    previous = at;
  }
  return transcript;
}

std::optional<std::string> spoken_in(const std::vector<Piece>& pieces) {
  std::vector<std::pair<std::string, std::size_t>> totals;  // in order of first appearance
  for (const auto& piece : pieces) {
    if (!piece.language) continue;
    auto code = asr::primary_subtag(*piece.language);
    auto found = std::ranges::find(totals, code, &std::pair<std::string, std::size_t>::first);
    std::size_t n = letters_and_digits(piece.text);
    if (found == totals.end())
      totals.emplace_back(code, n);
    else
      found->second += n;
  }
  std::optional<std::string> best;
  std::size_t most = 0;
  for (const auto& [code, n] : totals)
    if (n > 0 && n >= most) {
      best = code;
      most = n;
    }
  return best;
}

Boosted::Boosted(StreamBox cloud, core::RecognizerBox device, std::shared_ptr<Shared> slot)
    : cloud_(std::move(cloud)), device_(std::move(device)), slot_(std::move(slot)) {}

Boosted::~Boosted() {
  cloud_->forget();
  auto device = std::exchange(device_, std::make_unique<Gone>());
  std::lock_guard lock(slot_->mutex);
  slot_->device = std::move(device);
}

std::string Boosted::debug_text() const {
  return "Boosted(" + cloud_->debug_text() + ", " + device_->debug_text() + ")";
}
bool Boosted::rough_timing() const {
  if (cloud_->streaming() && cloud_->rough()) return true;
  return device_->rough_timing();
}
void Boosted::forget() {
  cloud_->forget();
  device_->forget();
}
bool Boosted::streams() const { return device_->streams(); }
void Boosted::feed(std::uint64_t position, std::span<const float> samples) {
  cloud_->feed(position, samples);
  device_->feed(position, samples);
}
std::expected<asr::Transcript, asr::Error> Boosted::recognize_at(std::uint64_t position,
                                                                 std::span<const float> samples,
                                                                 bool partial) {
  auto heard = cloud_->heard(position, position + samples.size(), !partial);
  if (!heard || (!partial && heard->empty())) {
    heard_in_.reset();
    return device_->recognize_at(position, samples, partial);
  }
  heard_in_ = spoken_in(*heard);
  return tokens_of(*heard, position, samples.size());
}
std::optional<std::uint64_t> Boosted::ended(std::uint64_t from, std::uint64_t to) {
  return cloud_->ended(from, to);
}
void Boosted::took(std::uint64_t position) {
  cloud_->took(position);
  device_->took(position);
}

void Boost::give_back(core::RecognizerBox& slot) && {
  // Two holders: this handle and the Boosted that is still in the slot.
  if (cell_.use_count() == 2) {
    slot = std::make_unique<Gone>();  // the Boosted leaves the device in the cell
    std::optional<core::RecognizerBox> device;
    {
      std::lock_guard lock(cell_->mutex);
      device = std::exchange(cell_->device, std::nullopt);
    }
    if (device && *device) slot = std::move(*device);
  }
  cell_.reset();
}

std::optional<Boost> start(const core::EngineConfig& config, core::RecognizerBox& slot,
                           const core::EventSender& events, const Cloud& how) {
  auto stream = open_cloud(config, events, nullptr, how);
  if (!stream) return std::nullopt;
  auto cell = std::make_shared<Shared>();
  auto device = std::exchange(slot, std::make_unique<Gone>());
  slot = std::make_unique<Boosted>(std::move(stream), std::move(device), cell);
  return Boost(std::move(cell));
}

std::function<std::function<void(core::RecognizerBox&)>(
    const core::EngineConfig&, core::RecognizerBox&, const core::EventSender&)>
service(Cloud how) {
  return [how](const core::EngineConfig& config, core::RecognizerBox& slot,
               const core::EventSender& events) -> std::function<void(core::RecognizerBox&)> {
    auto boost = start(config, slot, events, how);
    if (!boost) return {};
    auto held = std::make_shared<std::optional<Boost>>(std::move(boost));
    return [held](core::RecognizerBox& back) {
      if (*held) std::move(**held).give_back(back);
      held->reset();
    };
  };
}

}  // namespace lumra::engine::listen::boost
