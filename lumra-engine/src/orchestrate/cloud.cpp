#include "lumra/engine/orchestrate/cloud.hpp"

#include <bit>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "common.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/cloud/gemini.hpp"
#include "lumra/cloud/routes.hpp"
#include "lumra/cloud/vertex.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/translator/condensed.hpp"

namespace lumra::engine::orchestrate {

// --- the backend -------------------------------------------------------------------

Backend::Backend(ServerBox server)
    : Backend(server, std::make_shared<lumra::cloud::CloudFirst>(std::nullopt, server)) {}

Backend::Backend(ServerBox server, std::shared_ptr<lumra::cloud::CloudFirst> cloud)
    : server_(std::move(server)), cloud_(std::move(cloud)) {}

std::shared_ptr<lumra::cloud::CloudFirst> Backend::cloud() const {
  std::lock_guard lock(mutex_);
  return cloud_;
}

void Backend::replace(ServerBox server, std::shared_ptr<lumra::cloud::CloudFirst> cloud) {
  server_ = std::move(server);
  std::lock_guard lock(mutex_);
  cloud_ = std::move(cloud);
}

namespace cloud {

namespace {

using namespace std::chrono_literals;
namespace text = base::text;

class NoSignIn final : public lc::tokens::Tokens {
 public:
  std::string describe() const override { return "no translation sign-in"; }
  [[nodiscard]] std::expected<lc::tokens::Grant, lc::tokens::Error> grant() override {
    return std::unexpected(lc::tokens::credential_error("cloud translation has no sign-in here"));
  }
};

void tell(const core::EventSender& events, core::Notice notice) {
  core::EventSender sender = events;
  (void)sender.send(core::notice_event(std::move(notice)));
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

const lc::CloudFirst& first(const Translator& translator) {
  // The translation thread is the only one that replaces the backend's cloud side.
  return *translator.backend()->cloud();
}

std::uint64_t whole_millis(base::Duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000;
}

}  // namespace

SignIn no_sign_in() {
  return [](const core::CloudSignIn&) -> std::shared_ptr<lc::tokens::Tokens> {
    return std::make_shared<NoSignIn>();
  };
}

std::shared_ptr<lc::CloudFirst> model(ServerBox server,
                                      const std::optional<core::CloudSettings>& settings,
                                      const core::EventSender& events, const SignIn& sign_in,
                                      const base::Clock& clock) {
  auto plain = [&] {
    return std::make_shared<lc::CloudFirst>(std::nullopt, server, std::nullopt, clock);
  };
  if (!settings) return plain();
  std::string key(text::trim(settings->api_key));
  if (key.empty() && settings->sign_in) {
    auto tokens = sign_in ? sign_in(*settings->sign_in) : nullptr;
    if (!tokens) tokens = no_sign_in()(*settings->sign_in);
    lc::vertex::VertexConfig config;  // 3 s, 8 s and 15 s; a new grant 30 s before expiry
    std::string_view service = text::trim(settings->sign_in->service_url);
    auto routes =
        lc::routes::RouteTable::from_server(service.empty() ? lc::routes::kServiceBase : service);
    return std::make_shared<lc::CloudFirst>(lc::Remote(lc::vertex::Vertex(config, tokens)), server,
                                            std::move(routes), clock);
  }
  auto config = lc::CloudConfig::with_key(key);
  if (std::string_view base = text::trim(settings->base_url); !base.empty()) {
    config.base_url = without_trailing_slashes(base);
  }
  if (!settings->refine) config.stronger_model.reset();
  auto client = lc::Cloud::create(std::move(config));
  if (!client) {
    tell(events, core::notice::CloudUnavailable{client.error().message()});
    return plain();
  }
  return std::make_shared<lc::CloudFirst>(lc::Remote(std::move(*client)), server, std::nullopt,
                                          clock);
}

std::shared_ptr<lc::CloudFirst> rebuild(const Translator& translator, ServerBox server,
                                        const base::Clock& clock) {
  const auto& old = first(translator);
  return std::make_shared<lc::CloudFirst>(old.remote(), std::move(server), old.routes(), clock);
}

std::optional<lc::routes::RouteTable> routes(const Translator& translator) {
  return first(translator).routes();
}

bool streams(const Translator& translator) {
  const auto& backend = first(translator);
  if (!backend.remote()) return false;
  if (backend.routes()) return backend.routes()->sends(translator.pack().key);
  return true;
}

std::string_view via(const Translator& translator) {
  return finishing::via(first(translator).last());
}

// --- health ------------------------------------------------------------------------

void Health::record(bool failed) {
  recent_ = ((recent_ & 0x1FF) << 1) | (failed ? 1u : 0u);
  seen_ = std::min<std::uint32_t>(seen_ + 1, 10);
}

void Health::check(Translator& translator, const core::EventSender& events) {
  auto backend = translator.backend()->cloud();
  auto failures = backend->take_failures();
  for (const auto& failure : failures) {
    record(true);
    ++fallbacks_;
    auto took = whole_millis(failure.took);
    auto kind = failure.kind();
    std::fprintf(stderr,
                 "lumra-engine: cloud translation failed (%s) after %llu ms: %s; translated on "
                 "the device (%d of the last %u cloud answers, %u this meeting)\n",
                 kind.c_str(), static_cast<unsigned long long>(took), failure.message.c_str(),
                 std::popcount(recent_), seen_, fallbacks_);
    tell(events, core::notice::CloudFallback{kind, failure.message, took, fallbacks_});
  }
  if (failures.empty() && backend->last() == lc::LastAnswer::Cloud) record(false);
  std::uint32_t in_a_row = backend->remote() ? backend->in_a_row() : 0;
  int failed = std::popcount(recent_);
  if (status_ == kReachable && (failed > 2 || in_a_row > 2)) {
    status_ = kUnreachable;
    tell(events, core::notice::CloudUnreachable{});
  } else if (status_ != kReachable && in_a_row == 0 && failed <= 1) {
    status_ = kReachable;
    tell(events, core::notice::CloudRestored{});
  }
}

// --- batches -----------------------------------------------------------------------

bool Batches::wanted(const Translator& translator, bool viewing) {
  if (!viewing) return false;
  const auto& backend = first(translator);
  if (!backend.remote() || !backend.remote()->vertex()) return false;
  return !backend.routes() || backend.routes()->sends(translator.pack().key);
}

std::optional<std::size_t> Batches::take(std::size_t plain, base::Instant head_heard,
                                         base::Instant now, bool finishing) {
  if (plain > 0 && plain < kMost && now - head_heard < kWait && !finishing) {
    due_ = head_heard + kWait;
    return std::nullopt;
  }
  due_.reset();
  return std::min(plain, kMost);
}

// --- the refiner -------------------------------------------------------------------

std::optional<core::Line> refined(const tr::PairPack& pack, const Polish& job,
                                  std::string_view answer, base::Instant now) {
  const auto& source = job.line.source;
  std::string text = translate::checks::gloss::strip(source, answer);
  if (text == job.line.target) return std::nullopt;
  if (pack.target_script && !pack.target_script(text)) return std::nullopt;
  if (tr::is_condensed(job.messages) && !tr::lost(pack, source, text, {}).empty()) {
    return std::nullopt;
  }
  core::Line line = job.line;
  line.target = text;
  line.numbers.clear();
  for (const auto& flag : pack.check_numbers(source, text)) line.numbers.push_back(flag.text);
  line.negation_flipped = pack.negation_flipped(source, text);
  line.misses = finishing::still_missed(job.line.misses, text);
  line.latency = std::chrono::duration<float>(now - job.heard).count();
  line.via = "refined";
  return line;
}

namespace {

struct RefinerState {
  tr::PairPack pack;
  lc::Cloud client;
  std::string model;
  base::Receiver<Polish> jobs;
  core::EventSender events;
  KeptRef kept;
  core::ClockRef clock;

  void run() {
    while (auto job = jobs.recv()) {
      std::vector<Polish> batch;
      batch.push_back(std::move(*job));
      while (auto more = jobs.try_recv()) batch.push_back(std::move(*more));
      // The older lines are dropped unrefined, so a burst builds no backlog.
      std::size_t from = batch.size() > Refiner::kNewest ? batch.size() - Refiner::kNewest : 0;
      for (std::size_t i = from; i < batch.size(); ++i) {
        if (!refine(batch[i])) return;
      }
    }
  }

  // False when the event queue has closed.
  bool refine(const Polish& job) {
    auto answer = client.complete(model, job.messages, Refiner::kTokens);
    if (!answer) return true;
    auto line = refined(pack, job, *answer, clock ? clock->now() : base::real_clock().now());
    if (!line) return true;
    return kept->replace(std::move(*line));
  }
};

}  // namespace

Refiner::Queue Refiner::start(base::Crew& crew, const Translator& translator,
                              const core::EventSender& events, KeptRef kept, core::ClockRef clock) {
  const auto& backend = first(translator);
  if (!kept || !backend.remote()) return std::nullopt;
  const lc::Cloud* client = backend.remote()->api_key();
  if (!client || !client->config().stronger_model) return std::nullopt;
  auto [out, in] = base::unbounded<Polish>();
  auto state = std::make_shared<RefinerState>(
      RefinerState{translator.pack(), *client, *client->config().stronger_model, std::move(in),
                   events, std::move(kept), std::move(clock)});
  auto started = crew.start("lumra-refine", "refiner", [state](std::stop_token) { state->run(); });
  if (!started) return std::nullopt;
  return std::move(out);
}

void Refiner::polish(Queue& queue, const core::Line& line, tr::Messages messages,
                     base::Instant heard) {
  // A skipped or failed line was not translated by the request the translator kept.
  if (!queue || line.via != "cloud" || line.error || line.target.empty()) return;
  (void)queue->send(Polish{line, {messages.begin(), messages.end()}, heard});
}

// --- the stronger model ------------------------------------------------------------

std::optional<Request> stronger(const Translator& translator, std::string_view via) {
  if (via == "refined" || via == "retranslated") return std::nullopt;
  const auto& backend = first(translator);
  if (!backend.remote()) return std::nullopt;
  if (const lc::Cloud* client = backend.remote()->api_key();
      client && client->config().stronger_model) {
    return Request([client = *client](tr::Messages messages) -> std::expected<std::string, Error> {
      LUMRA_TRY(answer, client.complete(*client.config().stronger_model, messages, kStrongerTokens),
                base::passed_on<Error>);
      return *answer;
    });
  }
  if (via != "device" && via != "fallback") return std::nullopt;
  auto remote = std::make_shared<lc::Remote>(*backend.remote());
  return Request([remote](tr::Messages messages) -> std::expected<std::string, Error> {
    LUMRA_TRY(answer, remote->chat(messages, kStrongerTokens), base::passed_on<Error>);
    return *answer;
  });
}

}  // namespace cloud
}  // namespace lumra::engine::orchestrate
