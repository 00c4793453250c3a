#include "phones/phones.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "privacy/personal.hpp"

namespace lumra::phones {

namespace {

using nearby::lan::Ipv4;

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};

std::expected<Listener, std::string> listen_on(const Ipv4& address) {
  auto system_error = [](int code) {
    return std::unexpected("unavailable: " + std::string(std::strerror(code)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error(errno);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, address.octets.data(), 4);
  in.sin_port = 0;
  socklen_t len = sizeof in;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
    int code = errno;
    ::close(fd);
    return system_error(code);
  }
  return Listener{fd, ntohs(in.sin_port)};
}

std::optional<engine::core::PairPack> builtin(std::string_view source, std::string_view target) {
  for (const auto& p : engine::core::builtin_packs()) {
    if (p.source == source && p.target == target) return p;
  }
  return std::nullopt;
}

}  // namespace

struct Phones::Running {
  std::string source;
  std::string target;
  std::string url;
  std::string certificate;
  std::optional<std::string> trusted_url;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Resolver> resolver;
  std::string trusted = "off";
  std::uint64_t start = 0;
  std::uint64_t session = 0;
  std::uint16_t port = 0;
  Ipv4 address;
  // Declared last so they end first: the connections, then the pump and the accept loop.
  std::jthread accept;
  std::jthread pump;
  std::unique_ptr<base::Crew> connections = std::make_unique<base::Crew>();
};

std::string page_theme(std::string_view setting) {
  if (setting == "light" || setting == "dark") return std::string(setting);
  return "system";
}

Phones::Phones(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}

Phones::~Phones() { stop(); }

std::expected<Json, std::string> Phones::start(const StartSettings& settings, const Json& labels) {
  if (settings.profile == "talk" || settings.profile == "viewing") {
    return std::unexpected("viewing");
  }
  if (settings.offline) return std::unexpected("policy");
  auto words = labels_from_json(labels);
  if (!words) return std::unexpected(words.error().message());
  server_->store(settings.cloud);
  set_theme(settings.theme);
  std::uint64_t session = session_.fetch_add(1) + 1;

  auto picked = around_->picked();
  auto route = around_->route();
  auto lan = around_->lan();
  auto in_list = [&](const std::optional<Ipv4>& ip) {
    return ip && std::any_of(lan.begin(), lan.end(), [&](const auto& a) { return a.ip == *ip; });
  };
  std::optional<Ipv4> address;
  if (in_list(picked)) {
    address = picked;
  } else if (route && nearby::lan::is_private(*route)) {
    address = route;
  } else if (!lan.empty()) {
    address = lan.front().ip;
  } else {
    return std::unexpected(route ? "not-private" : "no-network");
  }

  stop();
  auto secret = nearby::lan::new_secret();
  if (!secret) return std::unexpected("unavailable: " + secret.error());
  auto own = make_self_signed(*address);
  if (!own) return std::unexpected("unavailable: " + own.error().message());
  auto resolver = std::make_shared<Resolver>(own->key);
  auto tls = TlsConfig::make(resolver);
  if (!tls) return std::unexpected("unavailable: " + tls.error().message());
  auto listener = listen_on(*address);
  if (!listener) return std::unexpected(listener.error());

  auto run = std::make_unique<Running>();
  std::string host = address->text() + ":" + std::to_string(listener->port);
  run->source = settings.source;
  run->target = settings.target;
  run->url = "https://" + host + "/" + *secret + "/";
  run->certificate = own->der;
  run->resolver = resolver;
  run->port = listener->port;
  run->address = *address;
  run->session = session;
  auto shared = std::make_shared<Shared>(*secret, host, Labels::or_english(std::move(*words)),
                                         Room(settings.target, settings.source));
  shared->tls = std::move(*tls);
  shared->feed = std::make_shared<engine::listen::AudioFeed>();
  shared->server = server_;
  shared->theme = theme_;
  shared->clock = &around_->clock();
  run->shared = shared;

  base::Crew* crew = run->connections.get();
  ConnectionStarter starter = [crew](std::function<void()> work) {
    return crew
        ->start("phone-conn", "the phone server",
                [work = std::move(work)](std::stop_token) { work(); })
        .has_value();
  };
  auto report = [this, session](const Json& phones) {
    around_->audience(packs());
    around_->emit(
        Json{{"max", kMaxPhones}, {"on", true}, {"phones", phones}, {"session", session}});
  };
  auto accept =
      base::try_spawn("phone-accept", "the phone server",
                      [fd = listener->fd, stop = run->stop, shared, starter](std::stop_token) {
                        serve(fd, stop, shared, starter);
                        ::close(fd);
                      });
  if (!accept) {
    ::close(listener->fd);
    return std::unexpected("unavailable: " + accept.error().message());
  }
  run->accept = std::move(*accept);
  auto pumping = base::try_spawn("phone-pump", "the phone floor",
                                 [shared, report, stop = run->stop](std::stop_token token) {
                                   pump(token, *shared, [&](const Json& phones) {
                                     if (!stop->load()) report(phones);
                                   });
                                 });
  if (!pumping) {
    run->stop->store(true);
    return std::unexpected("unavailable: " + pumping.error().message());
  }
  run->pump = std::move(*pumping);
  std::uint64_t start_number = starts_.fetch_add(1) + 1;
  run->start = start_number;
  {
    std::lock_guard lock(running_mutex_);
    running_ = std::move(run);
  }
  around_->emit(
      Json{{"max", kMaxPhones}, {"on", true}, {"phones", Json::array()}, {"session", session}});
  around_->relisten();
  start_trusted(settings, *address, start_number);
  Json view = status();
  if (!view.value("on", false)) return std::unexpected("unavailable: the phone server stopped");
  return view;
}

void Phones::start_trusted(const StartSettings& settings, const nearby::lan::Ipv4& address,
                           std::uint64_t start) {
  if (!settings.trusted_name || settings.offline || settings.lan_names_disabled) return;
  auto service = around_->lan_server();
  if (!service || !service->server) return;
  set_trusted(start, "wait");
  auto started =
      trusted_threads_.start("phone-trusted", "the trusted name",
                             [this, service = *service, address, start,
                              resolve = around_->resolve()](std::stop_token stop) {
                               trusted::Timing timing{&around_->clock()};
                               trusted::run_trusted(stop, *this, *service.server, service.path,
                                                    address, start, resolve, timing);
                             });
  if (!started) set_trusted(start, "off");
}

bool Phones::stop() {
  std::unique_ptr<Running> run;
  {
    std::lock_guard lock(running_mutex_);
    run = std::move(running_);
  }
  if (!run) return false;
  Shared& shared = *run->shared;
  shared.open.store(false);
  run->stop->store(true);
  shared.close_events();
  run->accept.request_stop();
  run->pump.request_stop();
  if (run->accept.joinable()) run->accept.join();
  if (run->pump.joinable()) run->pump.join();
  run->connections.reset();
  *shared.floor.lock_anyway() = Floor();
  shared.room.lock_anyway()->reset();
  shared.feed->clear();
  return true;
}

void Phones::stop_and_announce() {
  if (!stop()) return;
  around_->audience({});
  around_->emit(Json{
      {"max", kMaxPhones}, {"on", false}, {"phones", Json::array()}, {"session", session_.load()}});
  around_->relisten();
}

bool Phones::is_on() {
  std::lock_guard lock(running_mutex_);
  return running_ != nullptr;
}

Json Phones::view_json(const Running& run) {
  std::string address_url = run.url;
  std::string url = run.trusted_url.value_or(address_url);
  std::string pin = pin_of(run.certificate);
  std::string pinned = pin.empty() ? address_url : address_url + "#k=" + pin;
  std::string shown = url != address_url ? url : pinned;
  auto qr = [](const std::string& text) -> Json {
    auto svg = nearby::lan::qr_svg(text);
    return svg ? Json(*svg) : Json(nullptr);
  };
  return Json{{"on", true},
              {"url", url},
              {"qr", qr(shown)},
              {"address_url", address_url},
              {"address_qr", url != address_url ? qr(pinned) : Json(nullptr)},
              {"trusted", run.trusted},
              {"phones", run.shared->phones()},
              {"max", kMaxPhones},
              {"pin", pin}};
}

Json Phones::view_locked() {
  if (!running_) return Json{{"on", false}};
  return view_json(*running_);
}

Json Phones::status() {
  std::lock_guard lock(running_mutex_);
  return view_locked();
}

bool Phones::remove(std::uint32_t number) {
  std::lock_guard lock(running_mutex_);
  if (!running_) return false;
  Shared& shared = *running_->shared;
  if (auto floor = shared.floor.lock()) (*floor)->forget(number);
  bool removed = false;
  if (auto room = shared.room.lock()) removed = (*room)->remove(number);
  shared.changes.fetch_add(1);
  return removed;
}

std::optional<std::string> Phones::app_link(bool by_address) {
  std::lock_guard lock(running_mutex_);
  if (!running_) return std::nullopt;
  const Running& run = *running_;
  std::string pin = pin_of(run.certificate);
  std::string pinned = pin.empty() ? run.url : run.url + "#k=" + pin;
  if (by_address || !run.trusted_url) return pinned;
  return *run.trusted_url;
}

std::vector<engine::core::PairPack> Phones::packs() {
  std::lock_guard lock(running_mutex_);
  std::vector<engine::core::PairPack> out;
  if (!running_) return out;
  std::vector<std::string> langs;
  if (auto room = running_->shared->room.lock()) {
    for (const Phone& p : (*room)->phones()) {
      if (std::find(langs.begin(), langs.end(), p.lang) == langs.end()) langs.push_back(p.lang);
    }
  }
  const std::string& s = running_->source;
  const std::string& t = running_->target;
  auto add = [&](std::optional<engine::core::PairPack> p) {
    if (p && (out.empty() || out.back().name != p->name)) out.push_back(std::move(*p));
  };
  for (const std::string& x : langs) {
    if (x == t) continue;
    add(builtin(t, x));
    if (x != s) add(builtin(s, x));
  }
  return out;
}

void Phones::feed_event(Json& event, bool mask, const engine::listen::FeedQueue* heard) {
  std::lock_guard lock(running_mutex_);
  if (!running_ || !event.is_object()) return;
  Shared& shared = *running_->shared;
  const bool ours = heard != nullptr && heard == shared.feed->queue().get();
  const Heard from = ours ? Heard::FromPhones : Heard::Elsewhere;
  Json masked = privacy::personal::masked(event, mask);
  {
    auto room = shared.room.lock();
    if (!room) return;
    (*room)->apply(masked, from);
    if (auto speaker = speaker_of(event); speaker && from == Heard::FromPhones) {
      if (auto name = (*room)->name_of(*speaker, shared.labels.get("phone"))) {
        event["device"] = *name;
        masked["device"] = *name;
      }
    }
  }
  if (queued_kind(masked)) shared.queue_event(std::move(masked));
}

void Phones::run_started() {
  std::lock_guard lock(running_mutex_);
  if (!running_) return;
  if (auto room = running_->shared->room.lock()) (*room)->clear_lines();
}

void Phones::add_to_config(engine::core::EngineConfig& config,
                           const std::optional<std::filesystem::path>& whisper_dir) {
  std::lock_guard lock(running_mutex_);
  if (!running_) return;
  config.input = engine::core::Input{};
  config.input.kind = engine::core::Input::Kind::Fed;
  config.input.feed = running_->shared->feed->queue();
  config.speakers.reset();
  if (whisper_dir) config.whisper_model = *whisper_dir;
}

void Phones::set_theme(std::string_view theme) {
  auto g = theme_->lock_anyway();
  *g = page_theme(theme);
}

void Phones::set_on_server(bool cloud) { server_->store(cloud); }

std::optional<Ipv4> Phones::address_of(std::uint64_t start) {
  std::lock_guard lock(running_mutex_);
  if (!running_ || running_->start != start) return std::nullopt;
  return running_->address;
}

bool Phones::trust(std::uint64_t start, std::string_view name,
                   std::shared_ptr<const CertifiedKey> key) {
  std::lock_guard lock(running_mutex_);
  if (!running_ || running_->start != start) return false;
  Running& run = *running_;
  run.resolver->trust(name, std::move(key));
  std::string host = ascii_lower(name) + ":" + std::to_string(run.port);
  if (auto g = run.shared->trusted_host.lock()) **g = host;
  run.trusted_url = "https://" + host + "/" + run.shared->secret + "/";
  run.trusted = "on";
  return true;
}

void Phones::set_trusted(std::uint64_t start, std::string_view state) {
  std::lock_guard lock(running_mutex_);
  if (!running_ || running_->start != start || running_->trusted_url) return;
  running_->trusted = state == "wait" ? "wait" : state == "on" ? "on" : "off";
}

void Phones::emit_view() {
  Json view;
  {
    std::lock_guard lock(running_mutex_);
    if (!running_) return;
    view = view_json(*running_);
    view["session"] = running_->session;
  }
  around_->emit(view);
}

std::shared_ptr<Shared> Phones::shared() {
  std::lock_guard lock(running_mutex_);
  return running_ ? running_->shared : nullptr;
}

void pump(std::stop_token stop, Shared& shared, const std::function<void(const Json&)>& report) {
  std::optional<std::uint64_t> reported_changes;
  std::optional<std::uint32_t> reported_air;
  bool first = true;
  Feed feed = [&shared](std::uint32_t source, std::span<const float> samples) {
    return shared.feed->push(source, samples);
  };
  while (!stop.stop_requested()) {
    base::Instant now = shared.clock->now();
    std::vector<std::uint32_t> expired;
    if (auto room = shared.room.lock()) expired = (*room)->expire(now);
    std::optional<std::uint32_t> air;
    if (auto floor = shared.floor.lock()) {
      for (auto n : expired) (*floor)->forget(n);
      (*floor)->tick(now, feed);
      air = (*floor)->on_air();
    }
    if (!expired.empty()) shared.changes.fetch_add(1);
    std::uint64_t changes = shared.changes.load();
    if ((first || changes != reported_changes || air != reported_air) && !stop.stop_requested()) {
      report(shared.phones());
      reported_changes = changes;
      reported_air = air;
      first = false;
    }
    shared.clock->sleep_for(kPumpPeriod, stop);
  }
}

}  // namespace lumra::phones
