#include "nearby/nearby.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lumra/base/text.hpp"
#include "nearby/shared.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"

namespace lumra::nearby {
namespace {

std::atomic<std::uint64_t> g_session{0};

Error unavailable(const std::string& why) { return Error("unavailable: " + why); }

struct Listening {
  Socket socket;
  std::uint16_t port = 0;
};

// A listener on the one address, on a port the system picks.
[[nodiscard]] std::expected<Listening, Error> listen_on(const lan::Ipv4& ip) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto failed = [] { return std::unexpected(unavailable(std::strerror(errno))); };
  if (!s) return failed();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr.s_addr, ip.octets.data(), 4);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return failed();
  if (::listen(s.get(), SOMAXCONN) != 0) return failed();
  int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) return failed();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return failed();
  return Listening{std::move(s), ntohs(bound.sin_port)};
}

Json qr_of(const std::string& link) {
  auto svg = lan::qr_svg(link);
  return svg ? Json(*svg) : Json(nullptr);
}

// The voiced languages of a talk and the factory of its voice (none without any).
struct TalkSetup {
  PairPack pair;
  std::vector<std::string> voiced;
  std::optional<VoiceFactory> voice;
};

TalkSetup talk_setup(const Host& host, const settings::Settings& s) {
  TalkSetup setup{settings::pair(s), {}, std::nullopt};
  if (!host.renderer) return setup;
  const std::filesystem::path models = host.models_dir ? host.models_dir(s) : "models";
  settings::WhisperConfig config = settings::talk_voices(s, models);
  if (auto renderer = host.renderer(config)) {
    for (const Language& l : talk_languages(setup.pair)) {
      if (!l.original && renderer->speaks(l.code)) setup.voiced.push_back(l.code);
    }
  }
  if (!setup.voiced.empty()) {
    setup.voice = VoiceFactory([maker = host.renderer, config]() -> std::unique_ptr<Voice> {
      return std::make_unique<DeviceVoices>(maker(config));
    });
  }
  return setup;
}

}  // namespace

Nearby::Nearby(Host host)
    : host_(std::move(host)), clock_(host_.clock ? *host_.clock : base::real_clock()) {}

Nearby::~Nearby() { (void)stop(); }

std::uint64_t Nearby::session() { return g_session.load(); }

void Nearby::emit_status(std::uint64_t session, bool on, const Watching& summary,
                         const Capacity& capacity) const {
  if (!host_.emit) return;
  Json payload = watching_json(summary, capacity);
  payload["on"] = on;
  payload["session"] = session;
  host_.emit(payload);
}

std::expected<Json, Error> Nearby::start(Labels labels, const std::optional<std::string>& address) {
  std::optional<lan::Ipv4> requested;
  if (address) requested = lan::Ipv4::parse(*address);
  const settings::Settings s = host_.settings ? host_.settings() : settings::Settings{};
  if (s.profile == "viewing") return std::unexpected(Error("viewing"));
  const bool talk = s.profile == "talk";
  const privacy::Policy policy = host_.policy ? host_.policy() : privacy::Policy::current();
  if (policy.offline || (!talk && policy.disable_screen_nearby)) {
    return std::unexpected(Error("policy"));
  }
  std::optional<TalkSetup> setup;
  Capacity capacity{false, Talk::kLimit};
  if (talk) {
    setup = talk_setup(host_, s);
    capacity.talk = true;
  }
  on_server_->store(s.translation == "cloud");
  set_look(settings::caption_look(s));
  const std::uint64_t session = g_session.fetch_add(1) + 1;

  const auto routed = lan::route_address();
  const auto lan = lan::lan_addresses();
  const auto chosen = lan::choose(requested, routed, lan);
  if (!chosen) return std::unexpected(Error(routed ? "not-private" : "no-network"));
  if (requested && *requested == *chosen) {
    std::lock_guard lk(picked_mu_);
    picked_ = requested;
  }
  (void)stop();

  auto secret = lan::new_secret();
  if (!secret) return std::unexpected(unavailable(secret.error()));
  LUMRA_TRY(listening, listen_on(*chosen));
  const std::string host_text = chosen->text() + ':' + std::to_string(listening->port);
  const std::string link = "http://" + host_text + "/" + *secret + "/";

  std::unique_ptr<Talk> the_talk;
  if (setup) the_talk = std::make_unique<Talk>(setup->pair, setup->voiced, Talk::kLimit, clock_);
  auto shared = std::make_shared<Shared>(*secret, host_text, Labels::or_english(std::move(labels)),
                                         look(), on_server_, std::move(the_talk), clock_);
  std::optional<base::Sender<Job>> jobs;
  if (setup && setup->voice) jobs = dub::start(std::move(*setup->voice), shared, crew_);

  std::optional<PairPack> pair;
  if (setup) pair = setup->pair;
  WatchingCallback watching = [this, capacity, pair, session](const Watching& w) {
    if (pair && host_.set_audience) host_.set_audience(audience(*pair, w.languages));
    emit_status(session, true, w, capacity);
  };
  ConnectionStarter starter = host_.start_connection;
  if (!starter) {
    starter = [this](std::function<void()> work) {
      return crew_.start("lumra-nearby-io", "nearby connection",
                         [work = std::move(work)](std::stop_token) { work(); });
    };
  }
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto server = base::try_spawn(
      "lumra-nearby", "nearby server",
      [socket = std::make_shared<Socket>(std::move(listening->socket)), stop_flag, shared,
       watching = std::move(watching), starter = std::move(starter)](std::stop_token) mutable {
        serve(std::move(*socket), stop_flag, shared, std::move(watching), std::move(starter));
      });
  // Never "on" with nobody serving.
  if (!server) return std::unexpected(unavailable(server.error().message()));

  {
    std::lock_guard lk(running_mu_);
    shared->confirmations_on.store(confirmation_input_.load());
    running_ = Running{std::move(jobs), link, stop_flag, std::move(*server), shared, capacity};
  }
  emit_status(session, true, Watching{}, capacity);
  Json out = watching_json(Watching{}, capacity);
  out["url"] = link;
  out["qr"] = qr_of(link);
  return out;
}

bool Nearby::stop() {
  std::optional<Running> r;
  {
    std::lock_guard lk(running_mu_);
    r = std::move(running_);
    running_.reset();
  }
  if (!r) return false;
  Shared& shared = *r->shared;
  shared.open.store(false);
  *shared.confirmations.lock_anyway() = Confirmations();
  *shared.board.lock_anyway() = Board();
  if (shared.talk) shared.talk->clear();
  r->stop->store(true);
  if (r->server.joinable()) r->server.join();
  return true;
}

void Nearby::stop_sharing() {
  if (host_.set_audience) {
    host_.set_audience(host_.phone_packs ? host_.phone_packs() : std::vector<PairPack>{});
  }
  if (stop()) emit_status(g_session.load(), false, Watching{}, Capacity{false, Talk::kLimit});
}

std::optional<Nearby::Status> Nearby::status() {
  std::lock_guard lk(running_mu_);
  if (!running_) return std::nullopt;
  return Status{running_->link, running_->shared->watching(), running_->capacity};
}

bool Nearby::serving() {
  std::lock_guard lk(running_mu_);
  return running_.has_value();
}

Json Nearby::status_json() {
  auto s = status();
  if (!s) return Json{{"on", false}};
  Json out = watching_json(s->summary, s->capacity);
  out["on"] = true;
  out["url"] = s->link;
  out["qr"] = qr_of(s->link);
  return out;
}

Json Nearby::networks() {
  const auto routed = lan::route_address();
  auto lan = lan::lan_addresses();
  const auto chosen = lan::choose(picked(), routed, lan);
  std::erase_if(lan, [](const lan::LanAddress& l) { return !lan::is_private(l.ip); });
  std::ranges::stable_sort(lan, {},
                           [&](const lan::LanAddress& l) { return !chosen || l.ip != *chosen; });
  Json out = Json::array();
  for (const auto& l : lan) {
    out.push_back(
        {{"chosen", chosen && l.ip == *chosen}, {"interface", l.interface}, {"ip", l.ip.text()}});
  }
  return out;
}

void Nearby::feed(const Json& event) {
  std::lock_guard lk(running_mu_);
  if (text_at(event, "kind") == "state") {
    const std::string state = text_at(event, "state");
    if (state == "failed" || state == "stopped") {
      confirmation_input_.store(false);
      if (running_) {
        running_->shared->confirmations_on.store(false);
        *running_->shared->confirmations.lock_anyway() = Confirmations();
      }
    }
  }
  if (!running_) return;
  Shared& shared = *running_->shared;
  if (shared.talk) {
    auto job = shared.talk->feed(event);
    if (job && running_->jobs) (void)running_->jobs->send(std::move(*job));
    return;
  }
  auto board = shared.board.lock();
  if (!board) return;
  if (shared.confirmations_on.load()) {
    if (auto c = shared.confirmations.lock()) (*c)->feed(event);
  }
  (*board)->apply(event);
}

CaptionLook Nearby::look() const {
  std::lock_guard lk(look_mu_);
  return look_ ? *look_ : default_look();
}

void Nearby::set_look(const CaptionLook& look) {
  {
    std::lock_guard lk(look_mu_);
    look_ = look;
  }
  std::lock_guard lk(running_mu_);
  if (running_) *running_->shared->look.lock_anyway() = look;
}

void Nearby::set_on_server(bool cloud) { on_server_->store(cloud); }

std::optional<lan::Ipv4> Nearby::picked() const {
  std::lock_guard lk(picked_mu_);
  return picked_;
}

bool Nearby::talk_hand(std::uint32_t n, bool take) {
  std::lock_guard lk(running_mu_);
  if (!running_ || !running_->shared->talk) return false;
  return running_->shared->talk->answer_hand(n, take);
}

bool Nearby::live_meeting() const {
  const settings::Settings s = host_.settings ? host_.settings() : settings::Settings{};
  return s.profile != "talk" && s.profile != "viewing" && base::text::trim(s.recording).empty();
}

std::expected<Json, Error> Nearby::on_confirmations(
    const std::function<std::expected<Json, Code>(Confirmations&, base::Instant)>& f) {
  if (!live_meeting()) return std::unexpected(Error("live-meeting-only"));
  std::lock_guard lk(running_mu_);
  if (!running_) return std::unexpected(Error("sharing-off"));
  Shared& shared = *running_->shared;
  if (shared.talk || !shared.open.load() || !shared.confirmations_on.load()) {
    return std::unexpected(Error("unavailable"));
  }
  auto c = shared.confirmations.lock();
  if (!c) return std::unexpected(Error("unavailable"));
  auto out = f(**c, clock_.now());
  if (!out) return std::unexpected(Error(out.error()));
  return std::move(*out);
}

std::expected<Json, Error> Nearby::confirmation_status() {
  return on_confirmations(
      [](Confirmations& c, base::Instant now) -> std::expected<Json, Code> { return c.host(now); });
}

std::expected<Json, Error> Nearby::confirmation_review(std::uint64_t id) {
  return on_confirmations([id](Confirmations& c, base::Instant) -> std::expected<Json, Code> {
    LUMRA_TRY(snapshot, c.review(id));
    return snapshot->to_json();
  });
}

std::expected<Json, Error> Nearby::confirmation_send(std::uint64_t id, const std::string& revision,
                                                     const std::string& recipient) {
  return on_confirmations(
      [&](Confirmations& c, base::Instant now) { return c.send(id, revision, recipient, now); });
}

void Nearby::clear_confirmations() {
  std::lock_guard lk(running_mu_);
  if (!running_) return;
  Shared& shared = *running_->shared;
  if (shared.talk || !shared.open.load() || !shared.confirmations_on.load()) return;
  if (auto c = shared.confirmations.lock()) **c = Confirmations();
}

void Nearby::set_confirmation_input(bool paused) {
  std::lock_guard lk(running_mu_);
  confirmation_input_.store(!paused);
  if (!running_) return;
  Shared& shared = *running_->shared;
  *shared.confirmations.lock_anyway() = Confirmations();
  shared.confirmations_on.store(!paused);
}

void Nearby::invalidate_confirmation(std::uint64_t id) {
  std::lock_guard lk(running_mu_);
  if (!running_) return;
  Shared& shared = *running_->shared;
  if (shared.talk || !shared.open.load() || !shared.confirmations_on.load()) return;
  if (auto c = shared.confirmations.lock()) (*c)->invalidate(id);
}

}  // namespace lumra::nearby
