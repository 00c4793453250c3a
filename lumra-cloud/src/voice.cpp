#include "lumra/cloud/voice.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "ws.hpp"

namespace lumra::cloud::voice {

namespace {

using base::Json;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

std::string percent_encoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

VoiceError connect_failure(const ws::ConnectError& e) {
  using K = ws::ConnectError::Kind;
  switch (e.kind) {
    case K::BadUrl:
      return VoiceError::failed("unusable endpoint");
    case K::NoHost:
      return VoiceError::failed("no host");
    case K::InTheClear:
      return VoiceError::failed("the token is sent only over wss");
    case K::NotFound:
      return VoiceError::failed("host not found");
    case K::Status:
      return VoiceError::failed("HTTP " + std::to_string(e.status));
    case K::Interrupted:
    case K::Handshake:
      return VoiceError::failed("the handshake failed");
    case K::Resolve:
    case K::Connect:
      break;
  }
  return VoiceError::failed(e.text);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string VoiceError::message() const {
  switch (kind_) {
    case Kind::NoVoice:
      return "no cloud voice for " + detail_;
    case Kind::NotNow:
      return "cloud voice not tried now";
    case Kind::Failed:
      break;
  }
  return "cloud voice: " + detail_;
}

Voices parse_voices(std::string_view setting) {
  Voices out;
  std::size_t start = 0;
  while (start <= setting.size()) {
    std::size_t end = setting.find_first_of(",\n\r", start);
    if (end == std::string_view::npos) end = setting.size();
    std::string_view item = setting.substr(start, end - start);
    start = end + 1;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lower(base::text::trim(item.substr(0, eq)));
    std::string value(base::text::trim(item.substr(eq + 1)));
    if (plain_name(key) && plain_name(value)) out[key] = value;
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) pad = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : base64_value(text[i + k]);
      if (v < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    // Padding leaves bits over; a canonical encoding has them zero.
    if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

struct CloudVoice::Session {
  std::unique_ptr<ws::Conn> conn;
  std::string voice;
  base::Instant deadline;
  std::chrono::milliseconds timeout{};  // of each write: a stalled service never holds one
  bool broken = false;

  ws::Deadline write_by() const { return std::chrono::steady_clock::now() + timeout; }

  std::expected<void, VoiceError> send(const Json& value) {
    auto r = conn->write(base::dump_json(value), true, write_by());
    if (!r) {
      broken = true;
      return std::unexpected(VoiceError::failed(r.error()));
    }
    return {};
  }
  void close() {
    if (!conn) return;
    (void)conn->write(base::dump_json(Json{{"close_socket", true}}), true, write_by());
    conn->close(ws::kCloseWait);
    conn.reset();
  }
};

CloudVoice::CloudVoice(CloudVoiceConfig config, std::unique_ptr<VoiceTokens> tokens)
    : tokens_(std::move(tokens)), config_(std::move(config)) {}

CloudVoice::~CloudVoice() = default;

std::expected<std::unique_ptr<CloudVoice::Session>, VoiceError> CloudVoice::open(
    State& state, const std::string& key, const std::optional<std::string>& wanted) {
  LUMRA_TRY(grant, tokens_->grant());
  base::Instant received = config_.clock->now();
  state.voices = grant->voices;
  std::string voice;
  if (wanted) {
    voice = *wanted;
  } else if (auto it = grant->voices.find(key); it != grant->voices.end()) {
    voice = it->second;
  } else {
    return std::unexpected(VoiceError::no_voice(key));
  }
  // Every part is encoded, so none can change what the URL asks for.
  std::string url = grant->endpoint + "/v1/text-to-speech/" + percent_encoded(voice) +
                    "/multi-stream-input?model_id=" + percent_encoded(grant->model) +
                    "&output_format=pcm_24000&inactivity_timeout=180&single_use_token=" +
                    percent_encoded(grant->token);
  auto conn = ws::Conn::open(
      url, {config_.connect_timeout, config_.connect_timeout, {}, config_.ca_pem, true});
  if (!conn) return std::unexpected(connect_failure(conn.error()));
  auto s = std::make_unique<Session>();
  s->conn = std::move(*conn);
  s->voice = voice;
  s->deadline = received + std::chrono::seconds(grant->seconds);
  s->timeout = config_.connect_timeout;
  return s;
}

std::expected<void, VoiceError> CloudVoice::read(Session& session, std::uint64_t context,
                                                 std::string_view text, const Sink& sink,
                                                 double speed, bool& had_audio) {
  const std::string id = "c" + std::to_string(context);
  // JSON cannot carry a speed that is not a number.
  if (!std::isfinite(speed)) speed = 1.0;
  speed = std::clamp(speed, 0.7, 1.2);
  for (const Json& m : {Json{{"text", std::string(base::text::trim(text)) + " "},
                             {"context_id", id},
                             {"voice_settings", {{"speed", speed}}}},
                        Json{{"context_id", id}, {"flush", true}},
                        Json{{"context_id", id}, {"close_context", true}}})
    if (auto r = session.send(m); !r) return r;

  base::Instant now = config_.clock->now();
  const base::Instant first_by = now + config_.first_audio_timeout;
  const base::Instant end_by = now + config_.caption_timeout;
  std::string carried;  // the odd byte of the last chunk, at most one
  for (;;) {
    now = config_.clock->now();
    if (now >= end_by || (!had_audio && now >= first_by))
      return std::unexpected(VoiceError::failed("no speech in time"));
    auto wait = std::min<base::Duration>(end_by - now, 50ms);
    auto r = session.conn->read(std::chrono::steady_clock::now() + wait);
    using K = ws::Read::Kind;
    switch (r.kind) {
      case K::TimedOut:
        continue;
      case K::Closed:
        session.broken = true;
        return std::unexpected(VoiceError::failed("the connection closed"));
      case K::CloseFrame:
        session.broken = true;
        return std::unexpected(
            VoiceError::failed("the connection closed (" + std::to_string(r.code) + ")"));
      case K::Failed:
        session.broken = true;
        return std::unexpected(VoiceError::failed(r.error));
      case K::Message:
        break;
    }
    auto parsed = base::parse_json(r.data);
    if (!parsed || !parsed->is_object()) continue;
    const Json& a = *parsed;
    const Json* ctx = nullptr;
    if (auto it = a.find("contextId"); it != a.end() && it->is_string()) {
      ctx = &*it;
    } else if (auto it2 = a.find("context_id"); it2 != a.end() && it2->is_string()) {
      ctx = &*it2;
    }
    if (ctx && ctx->get_ref<const std::string&>() != id) continue;
    auto is_text = [&](const char* k) {
      auto it = a.find(k);
      return it != a.end() && it->is_string();
    };
    if ((is_text("error") || is_text("message")) && !a.contains("audio") && !a.contains("isFinal"))
      return std::unexpected(VoiceError::failed("the provider reported an error"));
    if (auto au = a.find("audio");
        au != a.end() && au->is_string() && !au->get_ref<const std::string&>().empty()) {
      auto bytes = decode_base64(au->get_ref<const std::string&>());
      if (!bytes) return std::unexpected(VoiceError::failed("speech that is not base64"));
      std::string all = std::exchange(carried, {});
      all += *bytes;
      if (all.size() % 2) {
        carried.assign(1, all.back());
        all.pop_back();
      }
      std::vector<float> samples(all.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        auto lo = static_cast<unsigned char>(all[2 * i]);
        auto hi = static_cast<unsigned char>(all[2 * i + 1]);
        samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
      }
      if (!samples.empty()) {
        sink(samples);
        had_audio = true;
      }
    }
    auto truthy = [&](const char* k) {
      auto it = a.find(k);
      return it != a.end() && it->is_boolean() && it->get<bool>();
    };
    if (truthy("isFinal") || truthy("is_final")) {
      if (had_audio) return {};
      return std::unexpected(VoiceError::failed("no speech for the caption"));
    }
  }
}

std::expected<void, VoiceError> CloudVoice::speak(std::string_view text, std::string_view language,
                                                  const Sink& sink, double speed) {
  auto locked = state_.lock();
  if (!locked) return std::unexpected(VoiceError::failed("lock poisoned"));
  State& state = **locked;
  base::Instant now = config_.clock->now();
  if (state.resting_until && now < *state.resting_until)
    return std::unexpected(VoiceError::not_now());

  auto result = [&]() -> std::expected<void, VoiceError> {
    std::string key = ascii_lower(language.substr(0, language.find_first_of("_-")));
    std::optional<std::string> wanted;
    if (auto it = config_.voices.find(key); it != config_.voices.end()) {
      wanted = it->second;
    } else if (auto it2 = state.voices.find(key); it2 != state.voices.end()) {
      wanted = it2->second;
    } else if (!state.voices.empty()) {
      return std::unexpected(VoiceError::no_voice(key));
    }

    bool reused = state.session && !state.session->broken &&
                  state.session->deadline > now + config_.refresh_before &&
                  (!wanted || *wanted == state.session->voice);
    if (!reused) {
      if (state.session) state.session->close();
      state.session.reset();
      LUMRA_TRY(s, open(state, key, wanted));
      state.session = std::move(*s);
    }
    bool had_audio = false;
    auto r = read(*state.session, ++state.contexts, text, sink, speed, had_audio);
    if (!r && reused && state.session->broken && !had_audio) {
      // The kept socket had gone stale: one more try on a new one.
      state.session->close();
      state.session.reset();
      LUMRA_TRY(s, open(state, key, wanted));
      state.session = std::move(*s);
      r = read(*state.session, ++state.contexts, text, sink, speed, had_audio);
    }
    if (!r) {
      state.session->close();
      state.session.reset();
    }
    return r;
  }();
  if (!result && result.error().kind() == VoiceError::Kind::Failed)
    state.resting_until = config_.clock->now() + config_.rest;
  return result;
}

}  // namespace lumra::cloud::voice
