#pragma once

// The online service as the rest of the application reaches it: the base address, the
// short failure codes the pages word, the crash report and contribution calls, the
// shared client behind phone sharing's certificate and name, and a cloud voice for
// reading aloud.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/cloud/voice.hpp"
#include "lumra/speech/whisper.hpp"
#include "privacy/error.hpp"
#include "privacy/policy.hpp"
#include "privacy/service_client.hpp"
#include "settings/record.hpp"

namespace lumra::privacy::service {

// The built-in address of the maker's service.
inline constexpr std::string_view kBuiltInServer = "https://service.lumra.app";

// LUMRA_SERVICE_SERVER (else the built-in address), trimmed and without trailing "/";
// nothing unless it is an https address.
std::optional<std::string> server();
// The base address when the policy allows the online service at all.
std::optional<std::string> reachable_server(const Policy& policy);

// The service's own error code, else "network".
std::string server_code(const ServiceClientError& e);

// How clients of the bridges reach the service (tests trust their own certificate).
void set_options(ServiceOptions options);
ServiceOptions options();
ServiceClient client_for(std::string_view base_url);

[[nodiscard]] std::expected<void, std::string> send_crash_report(std::string_view base_url,
                                                                 std::string_view text);
[[nodiscard]] std::expected<std::uint64_t, std::string> send_improvement(
    std::string_view base_url, const base::OrderedJson& batch);
[[nodiscard]] std::expected<std::uint64_t, std::string> delete_improvement(
    std::string_view base_url, std::string_view contributor);

// The one client kept for the life of the process, used one call at a time.
class SharedClient {
 public:
  // Made when there is a base address and the policy is not offline.
  static std::shared_ptr<SharedClient> make(const Policy& policy);
  explicit SharedClient(ServiceClient client) : client_(std::move(client)) {}

  template <class F>
  auto with(F&& f) -> std::optional<decltype(f(std::declval<const ServiceClient&>()))> {
    auto guard = client_.lock();
    if (!guard) return std::nullopt;
    return f(***guard);
  }
  base::Poisonable<std::optional<ServiceClient>>& slot() { return client_; }

 private:
  base::Poisonable<std::optional<ServiceClient>> client_;
};

// Phone sharing's source of a service-issued name and certificate.
class LanServer {
 public:
  explicit LanServer(std::shared_ptr<SharedClient> shared) : shared_(std::move(shared)) {}
  [[nodiscard]] std::expected<std::string, ServiceClientError> name(std::string_view ipv4) const;
  [[nodiscard]] std::expected<LanCertificate, ServiceClientError> certificate(
      std::optional<std::span<const std::uint8_t>> csr) const;

 private:
  std::shared_ptr<SharedClient> shared_;
};

// None without the shared client or when its lock is unusable.
std::optional<LanServer> lan_server(const std::shared_ptr<SharedClient>& shared);

// A piece of spoken audio: mono samples and their rate.
struct AudioChunk {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// What the reading-aloud service calls for each caption it reads with a remote voice.
class RemoteVoice {
 public:
  virtual ~RemoteVoice() = default;
  virtual std::string describe() const = 0;
  [[nodiscard]] virtual std::expected<void, Error> speak(
      std::string_view text, std::string_view language, const std::function<void(AudioChunk)>& sink,
      double speed) = 0;
};

// Emits one event to every window.
using Emit = std::function<void(const std::string& event, const base::Json& payload)>;

// A cloud voice whose run of refusals is told to the windows once.
class CloudSpeech final : public RemoteVoice {
 public:
  using Speaker = std::function<std::expected<void, cloud::voice::VoiceError>(
      std::string_view, std::string_view, const cloud::voice::Sink&, double)>;
  CloudSpeech(Speaker speaker, Emit emit) : speaker_(std::move(speaker)), emit_(std::move(emit)) {}
  std::string describe() const override;
  [[nodiscard]] std::expected<void, Error> speak(std::string_view text, std::string_view language,
                                                 const std::function<void(AudioChunk)>& sink,
                                                 double speed) override;

 private:
  Speaker speaker_;
  Emit emit_;
  std::mutex mu_;  // guards last_refusal_
  std::optional<std::string> last_refusal_;
};

// The voice as the reading-aloud service calls it: its pieces as `Speech`, its failure
// as a synthesis error. None for none.
std::shared_ptr<speech::RemoteVoice> speech_voice(std::shared_ptr<RemoteVoice> voice);

// The service refused to read: its handshake was answered with a client error.
bool refused(const cloud::voice::VoiceError& e);

// The cloud voice's configuration for reading aloud.
cloud::voice::CloudVoiceConfig cloud_voice_config(const settings::Settings& s);

// Sets a cloud voice as the reading-aloud configuration's remote voice when the setting
// asks for one and the service is reachable; `built` is false when that configuration
// failed to build.
void add_cloud_voice(std::shared_ptr<RemoteVoice>& remote_voice, bool built,
                     const settings::Settings& s, const Policy& policy,
                     std::function<std::unique_ptr<cloud::voice::VoiceTokens>()> tokens, Emit emit);

}  // namespace lumra::privacy::service
