#include "privacy/service.hpp"

#include <cstdlib>

#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "lumra/platform/facts.hpp"
#include "privacy/error.hpp"

namespace lumra::privacy::service {
namespace {

std::mutex g_options_mu;  // guards g_options
ServiceOptions g_options;

}  // namespace

std::optional<std::string> server() {
  std::string value(kBuiltInServer);
  if (const char* env = std::getenv("LUMRA_SERVICE_SERVER"); env && base::text::is_valid_utf8(env))
    value = env;
  std::string_view v = base::text::trim(value);
  while (v.ends_with('/')) v.remove_suffix(1);
  if (!v.starts_with("https://")) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> reachable_server(const Policy& policy) {
  if (!policy.allows_service()) return std::nullopt;
  return server();
}

std::string server_code(const ServiceClientError& e) {
  if (e.kind() == ServiceClientError::Kind::Rejected) return e.detail();
  return "network";
}

void set_options(ServiceOptions options) {
  std::lock_guard lk(g_options_mu);
  g_options = std::move(options);
}

ServiceOptions options() {
  std::lock_guard lk(g_options_mu);
  return g_options;
}

ServiceClient client_for(std::string_view base_url) {
  return ServiceClient(base_url, platform::facts().platform, std::string(base::kVersion),
                       options());
}

std::expected<void, std::string> send_crash_report(std::string_view base_url,
                                                   std::string_view text) {
  LUMRA_TRY(sent, client_for(base_url).crash_report(text), server_code);
  return {};
}

std::expected<std::uint64_t, std::string> send_improvement(std::string_view base_url,
                                                           const base::OrderedJson& batch) {
  LUMRA_TRY(stored, client_for(base_url).improve(batch), server_code);
  return *stored;
}

std::expected<std::uint64_t, std::string> delete_improvement(std::string_view base_url,
                                                             std::string_view contributor) {
  LUMRA_TRY(deleted, client_for(base_url).improve_delete(contributor), server_code);
  return *deleted;
}

std::shared_ptr<SharedClient> SharedClient::make(const Policy& policy) {
  auto base = reachable_server(policy);
  if (!base) return nullptr;
  return std::make_shared<SharedClient>(client_for(*base));
}

std::expected<std::string, ServiceClientError> LanServer::name(std::string_view ipv4) const {
  auto r = shared_->with([&](const ServiceClient& c) { return c.lan_name(ipv4); });
  if (!r) return std::unexpected(ServiceClientError::unexpected("poisoned lock"));
  return std::move(*r);
}

std::expected<LanCertificate, ServiceClientError> LanServer::certificate(
    std::optional<std::span<const std::uint8_t>> csr) const {
  auto r = shared_->with([&](const ServiceClient& c) { return c.lan_certificate(csr); });
  if (!r) return std::unexpected(ServiceClientError::unexpected("poisoned lock"));
  return std::move(*r);
}

std::optional<LanServer> lan_server(const std::shared_ptr<SharedClient>& shared) {
  if (!shared || shared->slot().is_poisoned()) return std::nullopt;
  return LanServer(shared);
}

namespace {

class SpeechVoice final : public speech::RemoteVoice {
 public:
  explicit SpeechVoice(std::shared_ptr<service::RemoteVoice> voice) : voice_(std::move(voice)) {}
  std::string describe() const override { return voice_->describe(); }
  std::expected<void, speech::Error> speak(std::string_view text, std::string_view language,
                                           const speech::SpeechSink& sink, double rate) override {
    LUMRA_TRY(spoken,
              voice_->speak(
                  text, language,
                  [&](AudioChunk c) {
                    sink(speech::Speech{std::move(c.samples), c.rate});
                  },
                  rate),
              [](const Error& e) { return speech::Error::synthesis(e.message()); });
    return {};
  }

 private:
  std::shared_ptr<service::RemoteVoice> voice_;
};

}  // namespace

std::shared_ptr<speech::RemoteVoice> speech_voice(std::shared_ptr<RemoteVoice> voice) {
  if (!voice) return nullptr;
  return std::make_shared<SpeechVoice>(std::move(voice));
}

bool refused(const cloud::voice::VoiceError& e) {
  return e.kind() == cloud::voice::VoiceError::Kind::Failed && e.detail().starts_with("HTTP 4");
}

std::string CloudSpeech::describe() const { return "CloudSpeech { voice, app, last_refusal }"; }

std::expected<void, Error> CloudSpeech::speak(std::string_view text, std::string_view language,
                                              const std::function<void(AudioChunk)>& sink,
                                              double speed) {
  auto spoken = speaker_(
      text, language,
      [&](std::span<const float> samples) {
        sink(AudioChunk{std::vector<float>(samples.begin(), samples.end()), 24000});
      },
      speed);
  std::lock_guard lk(mu_);
  if (spoken) {
    last_refusal_.reset();
    return {};
  }
  if (refused(spoken.error())) {
    const std::string code = "unavailable";
    if (last_refusal_ != code && emit_) {
      emit_("engine",
            base::Json{{"code", code}, {"kind", "notice"}, {"notice", "cloud-voice-refused"}});
    }
    last_refusal_ = code;
  }
  return std::unexpected(base::passed_on<Error>(spoken.error()));
}

cloud::voice::CloudVoiceConfig cloud_voice_config(const settings::Settings& s) {
  using namespace std::chrono_literals;
  cloud::voice::CloudVoiceConfig c;
  c.voices = cloud::voice::parse_voices(s.whisper_cloud_voices);
  c.connect_timeout = 3s;
  c.first_audio_timeout = 4s;
  c.caption_timeout = 20s;
  c.refresh_before = 10s;
  c.rest = 60s;
  return c;
}

void add_cloud_voice(std::shared_ptr<RemoteVoice>& remote_voice, bool built,
                     const settings::Settings& s, const Policy& policy,
                     std::function<std::unique_ptr<cloud::voice::VoiceTokens>()> tokens,
                     Emit emit) {
  if (!built || !s.whisper_cloud) return;
  if (!reachable_server(policy) || !tokens) return;
  auto voice = std::make_shared<cloud::voice::CloudVoice>(cloud_voice_config(s), tokens());
  remote_voice = std::make_shared<CloudSpeech>(
      [voice](std::string_view text, std::string_view language, const cloud::voice::Sink& sink,
              double speed) { return voice->speak(text, language, sink, speed); },
      std::move(emit));
}

}  // namespace lumra::privacy::service
