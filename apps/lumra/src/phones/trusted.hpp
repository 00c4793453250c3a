#pragma once

// The trusted local-network name: a name the online service assigns to the computer's
// private address, and a certificate for it, so that phones open the page without a
// warning. Obtained and renewed through the service, checked, and kept in the owner-only
// file "lan-name.json" (the keys live only there: never logged or shown; the desktop
// keyring is not used for them).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "nearby/lan/lan.hpp"
#include "phones/certificate.hpp"
#include "privacy/service_client.hpp"

namespace lumra::phones {
class Phones;
}

namespace lumra::phones::trusted {

using nearby::lan::Ipv4;

class Server {
 public:
  virtual ~Server() = default;
  [[nodiscard]] virtual std::expected<std::string, Error> name(const Ipv4& address) = 0;
  // With a request (DER) it asks for a certificate; without, how the last request stands.
  [[nodiscard]] virtual std::expected<privacy::LanCertificate, Error> certificate(
      const std::optional<std::string>& csr) = 0;
};

// The online service through the program's service client.
class LanServer final : public Server {
 public:
  explicit LanServer(std::shared_ptr<const privacy::ServiceClient> client)
      : client_(std::move(client)) {}
  std::expected<std::string, Error> name(const Ipv4& address) override;
  std::expected<privacy::LanCertificate, Error> certificate(
      const std::optional<std::string>& csr) override;

 private:
  std::shared_ptr<const privacy::ServiceClient> client_;
};

struct Stored {
  std::string name;
  std::string key;    // PKCS#8 DER, standard base64
  std::string chain;  // PEM, leaf first
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  std::optional<std::string> pending;
  std::optional<std::string> address;
  bool operator==(const Stored&) const = default;
};

std::optional<Stored> load(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, Error> save(const std::filesystem::path& path,
                                              const Stored& record);
// The record's text as written: seven keys in order, two-space indentation.
std::string written(const Stored& record);

[[nodiscard]] std::expected<std::shared_ptr<CertifiedKey>, Error> certified(std::string_view key,
                                                                            std::string_view chain);
[[nodiscard]] std::expected<Stored, Error> accept(std::string_view name, std::string_view key,
                                                  std::string_view chain);
bool resolves_to(const std::string& name, const Ipv4& address);

// Seconds since 1970 as `now`.
bool fresh(const Stored& r, std::uint64_t now);
bool due(const Stored& r, std::uint64_t now);
bool usable(const Stored& r, std::uint64_t now);

enum class Failure : std::uint8_t { NoName, NoCertificate, Local };
struct ObtainError {
  Failure kind;
  std::string text;
};

struct Timing {
  const base::Clock* clock = &base::real_clock();
  std::function<std::uint64_t()> unix_now = privacy::unix_now;
};

[[nodiscard]] std::expected<Stored, ObtainError> obtain(Server& server,
                                                        const std::filesystem::path& path,
                                                        const Ipv4& address, base::Duration budget,
                                                        const std::atomic<bool>& cancel,
                                                        const Timing& timing = {});

struct Resolve {
  std::function<bool(const std::string& name, const Ipv4& address)> resolves = resolves_to;
  base::Duration within = std::chrono::seconds(120);
  base::Duration every = std::chrono::seconds(5);
};

// The body of the thread that follows a start of the phone server: obtain, then install
// once the name resolves to the server's address.
void run_trusted(std::stop_token stop, Phones& phones, Server& server,
                 const std::filesystem::path& path, const Ipv4& address, std::uint64_t start,
                 const Resolve& resolve = {}, const Timing& timing = {});

// Starts one background renewal in `crew` when the stored record is due; false when none
// started. The crew's end stops it.
bool renew_trusted(bool setting_on, bool offline, bool lan_names_disabled,
                   std::shared_ptr<Server> server, const std::filesystem::path& path,
                   base::Crew& crew, const Timing& timing = {});

}  // namespace lumra::phones::trusted
