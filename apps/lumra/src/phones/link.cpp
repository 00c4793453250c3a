#include "phones/link.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lumra/base/clock.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "nearby/lan/lan.hpp"
#include "phones/certificate.hpp"

namespace lumra::phones::link {

namespace {

using Kind = LinkError::Kind;

LinkError failed(std::string text) { return LinkError{Kind::Failed, std::move(text)}; }
LinkError kind(Kind k) { return LinkError{k, {}}; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <class T>
std::optional<T> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// The pin's check replaces the chain's: only the leaf's hash counts. The handshake's own
// signatures are verified by the TLS library whatever this answers.
int check_pin(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const Pin*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  int n = leaf ? i2d_X509(leaf, &der) : -1;
  bool same = false;
  if (n > 0) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(der, static_cast<std::size_t>(n), digest.data());
    same = CRYPTO_memcmp(digest.data(), pin->data(), digest.size()) == 0;
  }
  OPENSSL_free(der);
  if (!same) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return same ? 1 : 0;
}

// The signature schemes of the web's verifiers.
constexpr const char* kSignatureSchemes =
    "ECDSA+SHA256:ECDSA+SHA384:ed25519:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:RSA+SHA512";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_text(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

void set_timeouts(int fd, std::chrono::milliseconds io) {
  timeval tv{static_cast<time_t>(io.count() / 1000),
             static_cast<suseconds_t>(io.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::expected<int, LinkError> connect_to(const Target& target, std::chrono::milliseconds io) {
  std::string_view address = target.address;
  std::string port(address.substr(address.rfind(':') + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(failed(std::string("resolving failed: ") + ::gai_strerror(rc)));
  const addrinfo* chosen = nullptr;
  for (const addrinfo* a = found; a != nullptr && !chosen; a = a->ai_next)
    if (local_address(a->ai_addr)) chosen = a;
  if (!chosen) {
    ::freeaddrinfo(found);
    return std::unexpected(kind(Kind::NotLocal));
  }
  Fd sock{::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (sock.fd < 0) {
    int err = errno;
    ::freeaddrinfo(found);
    return std::unexpected(failed(system_text("socket", err)));
  }
  int rc = ::connect(sock.fd, chosen->ai_addr, chosen->ai_addrlen);
  int err = errno;
  ::freeaddrinfo(found);
  if (rc != 0) {
    if (err != EINPROGRESS) return std::unexpected(failed(system_text("connecting failed", err)));
    pollfd p{sock.fd, POLLOUT, 0};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return std::unexpected(failed("connecting timed out"));
    socklen_t len = sizeof err;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return std::unexpected(failed(system_text("connecting failed", err)));
  }
  ::fcntl(sock.fd, F_SETFL, ::fcntl(sock.fd, F_GETFL) & ~O_NONBLOCK);
  set_timeouts(sock.fd, io);
  int one = 1;
  ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::exchange(sock.fd, -1);
}

// The TLS library's reason for a failed call, emptied from its queue.
std::string tls_failure(SSL* ssl, int rc, std::string_view what, int err_no) {
  int e = SSL_get_error(ssl, rc);
  if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (err_no == EAGAIN || err_no == EWOULDBLOCK) return std::string(what) + ": timed out";
    if (err_no != 0) return system_text(what, err_no);
    return std::string(what) + ": connection closed";
  }
  return tls_error_text(what);
}

}  // namespace

// --- the link text ---------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> base64_url_decode(std::string_view text) {
  auto bytes = base::text::from_base64(text, base::text::Base64::Url);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

std::string query_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() == 64) break;
    if (is_alnum(c) || c == '-') out += c;
  }
  return out;
}

std::optional<Target> Target::parse(std::string_view text, std::string_view domain) {
  text = base::text::trim(text);
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  std::string_view fragment;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = text.substr(0, slash);
  std::string_view path = text.substr(slash + 1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.size() != 32 || !std::ranges::all_of(path, is_hex)) return std::nullopt;
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = authority.substr(colon + 1);
  if (!decimal<std::uint16_t>(port)) return std::nullopt;
  std::string host = ascii_lower(authority.substr(0, colon));

  std::optional<Pin> pin;
  for (std::size_t at = 0; at <= fragment.size();) {
    auto amp = fragment.find('&', at);
    std::string_view part = fragment.substr(at, amp == std::string_view::npos ? amp : amp - at);
    if (part.starts_with("k=")) {
      if (auto bytes = base64_url_decode(part.substr(2))) {
        if (bytes->size() == 32) std::ranges::copy(*bytes, pin.emplace().begin());
        break;
      }
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }

  if (auto ip = nearby::lan::Ipv4::parse(host)) {
    if (!nearby::lan::is_private(*ip) || !pin) return std::nullopt;
  } else {
    std::string suffix = ".lan." + ascii_lower(domain);
    if (!host.ends_with(suffix)) return std::nullopt;
    std::string_view label(host.data(), host.size() - suffix.size());
    if (label.empty() || !std::ranges::all_of(label, is_alnum)) return std::nullopt;
    pin.reset();  // the name's certificate is publicly trusted
  }
  Target t;
  t.address = host + ":" + std::string(port);
  t.host = std::move(host);
  t.secret = ascii_lower(path);
  t.pin = pin;
  return t;
}

bool local_address(const sockaddr* address) {
  auto ip = nearby::lan::IpAddress::from(address);
  if (!ip) return false;
  if (auto v4 = ip->as_v4()) return nearby::lan::is_private(*v4) || v4->octets[0] == 127;
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  return ip->bytes == loopback;
}

// --- one request -----------------------------------------------------------------------

std::expected<Json, LinkError> read_answer(std::string_view received,
                                           const std::optional<ReadFailure>& failure) {
  auto blank = received.find("\r\n\r\n");
  if (blank == std::string_view::npos)
    return std::unexpected(failed(failure ? failure->text : "no answer"));
  std::string_view head = received.substr(0, blank);
  std::string_view body = received.substr(blank + 4);
  std::optional<std::size_t> length;
  if (base::text::is_valid_utf8(head)) {
    for (std::size_t at = 0; at <= head.size() && !length;) {
      auto end = head.find("\r\n", at);
      std::string_view line = head.substr(at, end == std::string_view::npos ? end : end - at);
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view name = base::text::trim(line.substr(0, colon));
        if (ascii_lower(name) == "content-length")
          length = decimal<std::size_t>(base::text::trim(line.substr(colon + 1)));
      }
      if (end == std::string_view::npos) break;
      at = end + 2;
    }
  }
  if (failure) {
    if (!length || body.size() < *length || !failure->unexpected_end)
      return std::unexpected(failed(failure->text));
  } else if (length && body.size() < *length) {
    return std::unexpected(failed("answer cut off"));
  }
  if (received.size() < 12) return std::unexpected(kind(Kind::BadAnswer));
  auto status = decimal<int>(received.substr(9, 3));
  if (!status) return std::unexpected(kind(Kind::BadAnswer));
  if (length) body = body.substr(0, *length);
  switch (*status) {
    case 200: {
      Json value = Json::parse(body, nullptr, false);
      if (value.is_discarded()) return std::unexpected(kind(Kind::BadAnswer));
      return value;
    }
    case 403:
      return std::unexpected(kind(Kind::Refused));
    case 404:
      return std::unexpected(kind(Kind::NotFound));
    default:
      return std::unexpected(failed("answered " + std::to_string(*status)));
  }
}

std::expected<Client, base::Error> Client::make(Target target) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return std::unexpected(base::Error(tls_error_text("TLS set-up")));
  Pin* pin = target.pin ? new Pin(*target.pin) : nullptr;
  std::shared_ptr<SSL_CTX> ctx(raw, [pin](SSL_CTX* c) {
    SSL_CTX_free(c);
    delete pin;
  });
  bool ok = SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set1_sigalgs_list(raw, kSignatureSchemes) == 1;
  if (pin) {
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(raw, check_pin, pin);
  } else {
    ok = ok && SSL_CTX_set_default_verify_paths(raw) == 1;
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  }
  if (!ok) return std::unexpected(base::Error(tls_error_text("TLS set-up")));
  Client c;
  c.target_ = std::move(target);
  c.tls_ = std::move(ctx);
  return c;
}

std::expected<Json, LinkError> Client::json(std::string_view method, std::string_view route,
                                            std::string_view query, std::string_view body) const {
  auto io = route == "events" ? kEventsIoTimeout : kIoTimeout;
  ERR_clear_error();
  in_addr v4{};
  in6_addr v6{};
  bool by_address = ::inet_pton(AF_INET, target_.host.c_str(), &v4) == 1 ||
                    ::inet_pton(AF_INET6, target_.host.c_str(), &v6) == 1;
  bool valid_name = !target_.host.empty() && std::ranges::all_of(target_.host, [](char c) {
    return is_alnum(c) || c == '.' || c == '-';
  });
  if (!by_address && !valid_name) return std::unexpected(kind(Kind::NotLocal));
  auto fd = connect_to(target_, io);
  if (!fd) return std::unexpected(fd.error());
  Fd sock{*fd};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), sock.fd) != 1)
    return std::unexpected(failed(tls_error_text("TLS connection")));
  if (!by_address) {
    // A trusted name: its certificate must be for that name.
    if (SSL_set_tlsext_host_name(ssl.get(), target_.host.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), target_.host.c_str()) != 1)
      return std::unexpected(kind(Kind::NotLocal));
  }
  if (int rc = SSL_connect(ssl.get()); rc != 1)
    return std::unexpected(failed(tls_failure(ssl.get(), rc, "TLS handshake", errno)));

  std::string request;
  request.reserve(200 + body.size());
  request += method;
  request += " /" + target_.secret + "/";
  request += route;
  if (!query.empty()) {
    request += '?';
    request += query;
  }
  request += " HTTP/1.1\r\nHost: " + target_.address +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  for (std::size_t at = 0; at < request.size();) {
    int n = SSL_write(ssl.get(), request.data() + at,
                      static_cast<int>(std::min<std::size_t>(request.size() - at, 1 << 20)));
    if (n <= 0) return std::unexpected(failed(tls_failure(ssl.get(), n, "sending", errno)));
    at += static_cast<std::size_t>(n);
  }

  std::string received;
  std::optional<ReadFailure> failure;
  char piece[16384];
  while (received.size() < kMostAnswerBytes) {
    std::size_t room = std::min(sizeof piece, kMostAnswerBytes - received.size());
    errno = 0;
    int n = SSL_read(ssl.get(), piece, static_cast<int>(room));
    if (n > 0) {
      received.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    int err_no = errno;
    int e = SSL_get_error(ssl.get(), n);
    if (e == SSL_ERROR_ZERO_RETURN) break;
    unsigned long code = ERR_peek_error();
    bool eof = (e == SSL_ERROR_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
               (e == SSL_ERROR_SYSCALL && code == 0 && err_no == 0);
    failure = ReadFailure{tls_failure(ssl.get(), n, "reading", err_no), eof};
    break;
  }
  return read_answer(received, failure);
}

// --- the running link ------------------------------------------------------------------

Shared::Shared(Client c, std::string n, std::string l, OnUpdate u)
    : client(std::move(c)), name(std::move(n)), lang(std::move(l)), update(std::move(u)) {}

std::optional<std::string> Shared::current_token() {
  std::lock_guard lock(token_mutex);
  return token;
}

void Shared::contact() {
  last_contact.store(ms_since(start));
  if (lost.exchange(false)) update(update::Back{});
}

void Shared::check_lost() {
  if (stopped.load()) return;
  if (ms_since(start) - std::min(ms_since(start), last_contact.load()) < kLostAfterMs) return;
  if (!lost.exchange(true)) update(update::Lost{});
}

void Shared::end(LinkError error) {
  if (!stopped.exchange(true)) update(update::Ended{std::move(error)});
}

bool Shared::failed(const LinkError& error, const std::optional<std::string>& used) {
  if (error.fatal()) {
    end(error);
    return false;
  }
  if (error.kind == Kind::Refused) {
    std::lock_guard lock(token_mutex);
    if (token == used) token.reset();
    return true;
  }
  check_lost();
  return true;
}

namespace {

void sleep(const std::stop_token& stop, base::Duration d) {
  (void)base::real_clock().sleep_for(d, stop);
}

bool ending(const std::stop_token& stop, const Shared& s) {
  return s.stopped.load() || stop.stop_requested();
}

// Joins the room; the token is stored on success.
std::expected<void, LinkError> join(Shared& s) {
  LUMRA_TRY(answer, s.client.json("POST", "join", "lang=" + query_value(s.lang), s.name),
            [](LinkError e) { return e; });
  if (answer->is_object() && answer->contains("full") && (*answer)["full"] == true)
    return std::unexpected(kind(Kind::Full));
  const Json* token =
      answer->is_object() && answer->contains("token") ? &(*answer)["token"] : nullptr;
  // A missing or malformed number is refused as one out of range is.
  const std::uint64_t number =
      answer->is_object() && answer->contains("number")
          ? non_negative((*answer)["number"]).value_or(std::numeric_limits<std::uint64_t>::max())
          : std::numeric_limits<std::uint64_t>::max();
  if (!token || !token->is_string() || number >= (std::uint64_t{1} << 32))
    return std::unexpected(kind(Kind::BadAnswer));
  {
    std::lock_guard lock(s.token_mutex);
    s.token = token->get<std::string>();
  }
  std::string pc;
  if (auto hello = s.client.json("GET", "hello", "", ""); hello && hello->is_object()) {
    auto version = hello->contains("lumra") ? non_negative((*hello)["lumra"]) : std::nullopt;
    if (version == 1u && hello->contains("pc") && (*hello)["pc"].is_string())
      pc = (*hello)["pc"].get<std::string>();
  }
  s.contact();
  s.update(update::Joined{std::move(pc), static_cast<std::uint32_t>(number)});
  return {};
}

}  // namespace

void listen(std::stop_token stop, Shared& s) {
  std::uint64_t after = 0;
  std::optional<std::chrono::steady_clock::time_point> polled;
  while (!ending(stop, s)) {
    auto token = s.current_token();
    if (!token) {
      if (auto joined = join(s); !joined) {
        if (joined.error().fatal()) {
          s.end(joined.error());
          return;
        }
        s.check_lost();
      }
      after = 0;
      if (!s.current_token()) sleep(stop, kRetry);
      continue;
    }
    if (polled) {
      auto next = *polled + kEventsGap;
      auto now = std::chrono::steady_clock::now();
      if (next > now) sleep(stop, next - now);
      if (ending(stop, s)) return;
    }
    polled = std::chrono::steady_clock::now();
    auto got = s.client.json("GET", "events",
                             "d=" + query_value(*token) + "&after=" + std::to_string(after), "");
    std::optional<std::uint64_t> seq;
    if (got && got->is_object() && got->contains("seq")) seq = non_negative((*got)["seq"]);
    if (got && !seq) got = std::unexpected(kind(Kind::BadAnswer));
    if (!got) {
      if (!s.failed(got.error(), token)) return;
      sleep(stop, kRetry);
      continue;
    }
    const Json& answer = *got;
    bool reset =
        answer.contains("reset") && answer["reset"].is_boolean() && answer["reset"].get<bool>();
    s.contact();
    if (reset && after != 0) s.update(update::Reset{});
    if (answer.contains("events") && answer["events"].is_array()) {
      for (const Json& event : answer["events"]) {
        if (ending(stop, s)) break;
        s.update(update::Event{event});
      }
    }
    after = *seq;
  }
}

std::string pcm16(std::span<const float> samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
    auto v = static_cast<std::int16_t>(std::lround(static_cast<double>(x) * 32767.0));
    auto u = static_cast<std::uint16_t>(v);
    out[2 * i] = static_cast<char>(u & 0xff);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

void send(std::stop_token stop, Shared& s, base::Receiver<Block> audio) {
  std::vector<float> buffer;
  buffer.reserve(8000);
  while (!ending(stop, s)) {
    auto got = audio.recv_timeout(std::chrono::milliseconds(100));
    if (!got) {
      if (got.error() == base::RecvFailure::Disconnected) return;
      continue;
    }
    buffer.insert(buffer.end(), got->begin(), got->end());
    for (const Block& b : audio.drain()) buffer.insert(buffer.end(), b.begin(), b.end());
    if (buffer.size() < kLeastAudio) continue;
    auto token = s.current_token();
    // Neither queued nor sent while not joined or out of contact.
    if (token && !s.lost.load()) {
      std::string query = "d=" + query_value(*token) + "&free=1";
      for (std::size_t at = 0; at < buffer.size(); at += kMostAudio) {
        std::span<const float> piece(buffer.data() + at, std::min(kMostAudio, buffer.size() - at));
        auto sent = s.client.json("POST", "audio", query, pcm16(piece));
        if (sent) {
          s.contact();
          continue;
        }
        if (!s.failed(sent.error(), token)) return;
        break;
      }
    }
    buffer.clear();
  }
}

std::expected<Link, base::Error> Link::start(Target target, std::string name, std::string lang,
                                             OnUpdate update) {
  LUMRA_TRY(client, Client::make(std::move(target)), [](base::Error e) { return e; });
  auto shared = std::make_shared<Shared>(std::move(*client), std::move(name), std::move(lang),
                                         std::move(update));
  auto [sender, receiver] = base::unbounded<Block>();
  Link link;
  link.shared_ = shared;
  link.audio_ = std::move(sender);
  auto spawn = [&](const char* thread, const char* part,
                   auto body) -> std::expected<std::jthread, base::Error> {
    return base::try_spawn(thread, part, std::move(body));
  };
  LUMRA_TRY(l,
            spawn("link-listen", "the computer link",
                  [shared](std::stop_token st) { listen(st, *shared); }),
            [](base::Error e) { return e; });
  link.listen_ = std::move(*l);
  LUMRA_TRY(sn,
            spawn("link-send", "the computer link's audio",
                  [shared, rx = std::make_shared<base::Receiver<Block>>(std::move(receiver))](
                      std::stop_token st) { send(st, *shared, std::move(*rx)); }),
            [](base::Error e) { return e; });
  link.send_ = std::move(*sn);
  LUMRA_TRY(w,
            spawn("link-watch", "the computer link's watchdog",
                  [shared](std::stop_token st) {
                    while (!ending(st, *shared)) {
                      sleep(st, kWatchdog);
                      shared->check_lost();
                    }
                  }),
            [](base::Error e) { return e; });
  link.watchdog_ = std::move(*w);
  return link;
}

Link::~Link() { stop(); }

void Link::stop() {
  if (!shared_) return;
  shared_->stopped.store(true);
  audio_ = base::Sender<Block>();
  for (std::jthread* t : {&listen_, &send_, &watchdog_}) {
    if (!t->joinable()) continue;
    t->request_stop();
    t->join();
  }
  if (auto token = shared_->current_token())
    (void)shared_->client.json("POST", "leave", "d=" + query_value(*token), "");
  shared_.reset();
}

}  // namespace lumra::phones::link
