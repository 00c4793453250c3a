#pragma once

// A blocking HTTPS client on libcurl for the cloud clients: fixed time-outs, every
// status handed back as an answer, and a body that is read as it arrives. Copies of
// an Agent share its pool of connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::cloud::http {

struct Limits {
  std::chrono::milliseconds connect{3000};
  std::optional<std::chrono::milliseconds> head;  // from sending to the answer's head
  std::chrono::milliseconds total{15000};
  // Certificates to trust instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
};

struct Transfer;

// An answer whose head has arrived; its body is read through read().
class Answer {
 public:
  Answer(std::unique_ptr<Transfer> t, unsigned status);
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  ~Answer();
  unsigned status() const { return status_; }
  // Up to buf.size() bytes of the body; 0 at its end; the client's error text on failure.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buf);
  [[nodiscard]] std::expected<std::string, std::string> read_all();

 private:
  std::unique_ptr<Transfer> t_;
  unsigned status_ = 0;
};

using Header = std::pair<std::string, std::string>;

class Agent {
 public:
  explicit Agent(Limits limits);
  // Fails with the client's error text when no answer came.
  [[nodiscard]] std::expected<Answer, std::string> post(const std::string& url,
                                                        const std::vector<Header>& headers,
                                                        std::string body) const;
  [[nodiscard]] std::expected<Answer, std::string> get(const std::string& url) const;
  const Limits& limits() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

struct Url {
  std::string scheme;  // lower case
  std::string host;    // without brackets around an IPv6 address
  std::optional<std::uint16_t> port;
  std::string target;  // path and query, "/" at least
};
// Nothing when the text is no absolute URL.
std::optional<Url> parse_url(const std::string& text);
bool is_loopback_host(std::string_view host);

// A credential may travel only over TLS, or in the clear to this machine itself.
bool may_carry_credential(std::string_view url);

}  // namespace lumra::cloud::http
