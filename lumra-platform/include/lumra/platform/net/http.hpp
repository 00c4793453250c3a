#pragma once

// A blocking HTTP(S) client on libcurl: whole-request time limits, every status handed
// back as an answer, a body read as it arrives, and certificates always checked. Copies
// of an Agent share its pool of kept connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform::net::http {

struct Limits {
  // Nothing: the connection is bounded by `total` alone.
  std::optional<std::chrono::milliseconds> connect{std::chrono::milliseconds(3000)};
  std::optional<std::chrono::milliseconds> head;  // from sending to the answer's head
  std::chrono::milliseconds total{15000};         // 0 for no limit
  // Certificates to trust instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
  // Never through a proxy, whatever the environment names: for loopback servers, whose
  // keys and data must not leave the machine.
  bool direct = false;
  // A stop asked for ends the exchange (waiting for the answer or reading its body)
  // with "stopped", within a tenth of a second.
  std::stop_token stop;
};

struct Transfer;

// The longest line read_lines takes: longer than any line of a streamed answer.
inline constexpr std::size_t kLongestLine = std::size_t(16) << 20;

// An answer whose head has arrived; its body is read through read().
class Answer {
 public:
  Answer(std::unique_ptr<Transfer> t, unsigned status);
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  ~Answer();
  unsigned status() const { return status_; }
  // The status line's reason phrase, empty when it has none.
  const std::string& reason() const;
  // Up to buf.size() bytes of the body; 0 at its end; the client's error text on failure.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buf);
  // The body's length from its head, when the server gave one.
  std::optional<std::uint64_t> announced_size() const;
  // The whole body; an error once it is longer than `most` bytes.
  [[nodiscard]] std::expected<std::string, std::string> read_all(
      std::size_t most = std::numeric_limits<std::size_t>::max());
  // Hands on each line of the body without its line feed and a carriage return before
  // it, and a last unended line; `on_line` answers false to read no further. True when
  // the body was read to its end. A line past kLongestLine is an error.
  [[nodiscard]] std::expected<bool, std::string> read_lines(
      const std::function<bool(std::string_view)>& on_line);

 private:
  std::unique_ptr<Transfer> t_;
  unsigned status_ = 0;
};

class Agent {
 public:
  explicit Agent(Limits limits);
  // `headers` are "Name: value" lines. Fails with the client's error text when no
  // answer came.
  [[nodiscard]] std::expected<Answer, std::string> post(const std::string& url,
                                                        const std::vector<std::string>& headers,
                                                        std::string_view body) const;
  [[nodiscard]] std::expected<Answer, std::string> get(
      const std::string& url, const std::vector<std::string>& headers = {}) const;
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

}  // namespace lumra::platform::net::http
