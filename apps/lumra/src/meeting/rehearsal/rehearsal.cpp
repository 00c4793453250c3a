#include "meeting/rehearsal/rehearsal.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/translator/base_model.hpp"

namespace lumra::meeting::rehearsal {
namespace {

using namespace std::chrono_literals;
using translate::translator::Message;

constexpr auto kPoll = 10ms;
constexpr auto kExpiryPoll = 50ms;

std::unexpected<Code> refuse(std::string_view code) { return std::unexpected(Code(code)); }

bool belongs(const std::unique_ptr<Session>& s, std::uint64_t id, std::uint64_t generation,
             const Stop& stop) {
  return s && s->id == id && s->generation == generation && s->stop == stop;
}

std::uint64_t whole_seconds(base::Duration d) {
  if (d <= base::Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Model shared_model() {
  Model m;
  m.running = [](const ServerConfig& c) {
    return llama::SharedServer::running(engine::orchestrate::llama_config(c));
  };
  m.join = [](const ServerConfig& c, const StopFlag& abort) -> std::expected<Server, std::string> {
    // Class 1: background work, which lets captions go first.
    auto joined = llama::SharedServer::join(engine::orchestrate::llama_config(c), true, abort);
    if (!joined) return std::unexpected(joined.error().message());
    return std::make_shared<llama::SharedServer>(std::move(*joined));
  };
  return m;
}

// --- the lease

void ModelLease::drop(Server server) {
  if (!server) return;
  auto shared = std::make_shared<Server>(std::move(server));
  auto started = drops_->start("lumra-lease", "the rehearsal model's release",
                               [shared](std::stop_token) { shared->reset(); });
  // Without a thread of its own it goes here.
  if (!started) shared->reset();
}

void ModelLease::close() {
  closed_.store(true);
  Server out;
  {
    std::lock_guard lk(mu_);
    out = std::move(server_);
  }
  drop(std::move(out));
}

Server ModelLease::held() {
  std::lock_guard lk(mu_);
  return server_;
}

bool ModelLease::hold(Server server) {
  Server old;
  {
    std::lock_guard lk(mu_);
    if (closed_.load()) {
      old = std::move(server);
    } else {
      old = std::exchange(server_, std::move(server));
    }
  }
  const bool kept = !closed_.load() || !old;
  drop(std::move(old));
  return kept;
}

void ModelLease::forget(const Server& server) {
  Server out;
  {
    std::lock_guard lk(mu_);
    if (server_ == server) out = std::move(server_);
  }
  drop(std::move(out));
}

// --- the coach

Rehearsal::Rehearsal(std::shared_ptr<Surroundings> around, Model model, const base::Clock& clock)
    : around_(std::move(around)), model_(std::move(model)), clock_(clock) {}

Rehearsal::~Rehearsal() {
  std::unique_ptr<Session> gone;
  {
    std::lock_guard lk(state_->mu);
    gone = std::move(state_->session);
  }
}

std::optional<std::uint64_t> Rehearsal::session_id() {
  std::lock_guard lk(state_->mu);
  if (!state_->session) return std::nullopt;
  return state_->session->id;
}

std::optional<Code> Rehearsal::interrupted(const StopFlag& stop, base::Instant deadline) const {
  if (stop.load()) return "stopped";
  if (clock_.now() >= deadline) return "timeout";
  return std::nullopt;
}

Json Rehearsal::state_json(const Session& s, std::uint64_t generation) const {
  return Json{{"answers", s.answers},     {"feedback", s.feedback},
              {"generation", generation}, {"id", s.id},
              {"questions", s.questions}, {"remaining", whole_seconds(s.deadline - clock_.now())}};
}

Rehearsal::Reply Rehearsal::synchronize(std::uint64_t id, Coded<Json> result) {
  if (result) return std::move(*result);
  std::uint64_t generation = 0;
  {
    std::lock_guard lk(state_->mu);
    if (state_->session && state_->session->id == id) generation = state_->session->generation;
  }
  return std::unexpected(Json{{"code", result.error()}, {"generation", generation}, {"id", id}});
}

Rehearsal::Reply Rehearsal::start(std::uint64_t id, const std::string& scenario,
                                  const std::string& language) {
  Coded<Json> done = refuse("unavailable");
  // A request that fails on the way answers "unavailable", as a failed worker would.
  base::run_guarded("the rehearsal", [&] { done = start_session(id, scenario, language); });
  return synchronize(id, std::move(done));
}

Rehearsal::Reply Rehearsal::answer(std::uint64_t id, const std::string& answer) {
  Coded<Json> done = refuse("unavailable");
  base::run_guarded("the rehearsal", [&] { done = answer_session(id, answer); });
  return synchronize(id, std::move(done));
}

Coded<Json> Rehearsal::start_session(std::uint64_t id, const std::string& scenario,
                                     const std::string& language) {
  if (blank_or_longer(scenario, kScenarioChars)) return refuse("invalid-input");
  if (!language_name(language)) return refuse("unsupported-language");
  auto s = std::make_unique<Session>();
  s->scenario = scenario;
  s->language = language;
  s->deadline = clock_.now() + kSessionLength;
  s->stop = std::make_shared<StopFlag>(false);
  s->lease = std::make_shared<ModelLease>(drops_);
  s->id = id;
  Ticket t{practice_input(scenario, language), Kind::Questions, s->deadline, s->stop, id, 1};
  LUMRA_TRY(installed, install(std::move(s)));
  expire_session(id, t.deadline);
  return request(t);
}

Coded<void> Rehearsal::install(std::unique_ptr<Session> session) {
  std::unique_ptr<Session> old;
  std::lock_guard lk(state_->mu);
  if (state_->meeting_starts.load() > 0 || meeting_on()) return refuse("meeting-active");
  old = std::exchange(state_->session, std::move(session));
  return {};
}

Coded<Json> Rehearsal::answer_session(std::uint64_t id, const std::string& answer) {
  if (blank_or_longer(answer, kReplyChars)) return refuse("invalid-input");
  Ticket t;
  {
    std::lock_guard lk(state_->mu);
    if (meeting_on()) return refuse("meeting-active");
    auto& s = state_->session;
    if (!s || s->id != id) return refuse("stale");
    if (clock_.now() >= s->deadline) {
      s->stop->store(true);
      s->lease->close();
      return refuse("expired");
    }
    if (s->answers.size() >= s->questions.size()) return refuse("invalid-input");
    const std::string& question = s->questions[s->answers.size()];
    // A feedback request still running for this session stops and answers "stale".
    s->stop->store(true);
    s->stop = std::make_shared<StopFlag>(false);
    ++s->generation;
    Json input = practice_input(s->scenario, s->language);
    input["question"] = question;
    input["answer"] = answer;
    t = Ticket{std::move(input), Kind::Feedback, s->deadline, s->stop, id, s->generation};
  }
  return request(t);
}

void Rehearsal::stop() {
  std::unique_ptr<Session> gone;
  std::lock_guard lk(state_->mu);
  gone = std::move(state_->session);
}

std::function<void()> Rehearsal::meeting_start() {
  std::unique_ptr<Session> gone;
  {
    std::lock_guard lk(state_->mu);
    state_->meeting_starts.fetch_add(1);
    gone = std::move(state_->session);
  }
  if (gone) {
    const std::uint64_t id = gone->id;
    gone.reset();
    around_->emit("rehearsal-suspended", Json{{"id", id}});
  }
  auto lowered = std::make_shared<std::atomic<bool>>(false);
  return [state = state_, lowered] {
    if (!lowered->exchange(true)) state->meeting_starts.fetch_sub(1);
  };
}

void Rehearsal::expire_session(std::uint64_t id, base::Instant deadline) {
  const base::Clock& clock = clock_;
  auto body = [weak = std::weak_ptr<State>(state_), id, deadline, &clock](std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        auto state = weak.lock();
        if (!state) return;
        std::unique_ptr<Session> gone;
        std::lock_guard lk(state->mu);
        auto& s = state->session;
        if (!s || s->id != id || s->deadline != deadline) return;
        if (clock.now() >= deadline) {
          gone = std::move(s);
          return;
        }
      }
      if (!clock.sleep_for(kExpiryPoll, stop)) return;
    }
  };
  // Without its thread the session still refuses answers past its deadline.
  (void)expiries_.start("lumra-rehearse", "the rehearsal expiry", std::move(body));
}

Coded<Json> Rehearsal::request(const Ticket& t) {
  auto config = around_->config();
  if (!config) return refuse("models-missing");
  const base::Instant now = clock_.now();
  if (now >= t.deadline) return refuse("expired");
  if (t.stop->load()) return refuse("stopped");
  const base::Instant attempt = std::min(t.deadline, now + kAttemptLimit);
  std::shared_ptr<ModelLease> lease;
  {
    std::lock_guard lk(state_->mu);
    if (!belongs(state_->session, t.id, t.generation, t.stop)) return refuse("stale");
    lease = state_->session->lease;
  }
  auto value = run_model_request(*lease, t, attempt, *config);

  std::lock_guard lk(state_->mu);
  // The session's time is over: its server goes now rather than at the expiry thread.
  if (clock_.now() >= t.deadline) {
    lease->close();
    return refuse("expired");
  }
  if (meeting_on()) return refuse("meeting-active");
  if (!belongs(state_->session, t.id, t.generation, t.stop)) return refuse("stale");
  if (t.stop->load()) return refuse("stopped");
  if (!value) return std::unexpected(value.error());
  Session& s = *state_->session;
  if (t.kind == Kind::Feedback) {
    auto it = t.input.find("answer");
    if (it == t.input.end() || !it->is_string()) return refuse("invalid-input");
    auto feedback = read_feedback(*value);
    if (!feedback) return refuse("malformed");
    s.answers.push_back(it->get<std::string>());
    s.feedback.push_back(std::move(*feedback));
  } else {
    auto it = value->find("questions");
    if (it == value->end() || !it->is_array()) return refuse("malformed");
    s.questions.clear();
    for (const Json& q : *it) {
      if (q.is_string()) s.questions.push_back(q.get<std::string>());
    }
  }
  return state_json(s, t.generation);
}

Coded<Json> Rehearsal::run_model_request(ModelLease& lease, const Ticket& t, base::Instant attempt,
                                         const EngineConfig& config) {
  auto result = [&]() -> Coded<Json> {
    if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
    if (lease.closed()) return refuse("stopped");
    Server server = lease.held();
    if (!server) {
      LUMRA_TRY(joined, acquire(lease, t, attempt, config));
      server = std::move(*joined);
    }
    if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
    auto out = generate_waiting(server, t, attempt);
    if (!out && out.error() == "generation-failed") lease.forget(server);
    return out;
  }();
  if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
  return result;
}

Coded<Server> Rehearsal::acquire(ModelLease& lease, const Ticket& t, base::Instant attempt,
                                 const EngineConfig& config) {
  const bool running = model_.running && model_.running(config.server);
  if (around_->engine_exists() && !running && !around_->fits(config)) {
    return refuse("model-busy");
  }
  if (!model_.join) return refuse("model-unavailable");
  StopFlag abort{false};
  std::mutex mu;  // guards joined; cv waits on it
  std::condition_variable cv;
  bool joined = false;
  auto give_up = [&] { return t.stop->load() || lease.closed(); };
  std::jthread watchdog;
  auto started =
      base::try_spawn("lumra-lease", "the rehearsal model's start", [&](std::stop_token) {
        std::unique_lock lk(mu);
        while (!joined) {
          if (give_up() || clock_.now() >= attempt) {
            abort.store(true);
            return;
          }
          clock_.wait_until(lk, cv, std::min(attempt, clock_.now() + kPoll),
                            [&] { return joined || give_up(); });
        }
      });
  // Without a watchdog the start still ends at the server's own limit.
  if (started) watchdog = std::move(*started);
  auto server = model_.join(config.server, abort);
  {
    std::lock_guard lk(mu);
    joined = true;
  }
  cv.notify_all();
  if (watchdog.joinable()) watchdog.join();

  if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
  if (lease.closed()) return refuse("stopped");
  if (!server || !*server) return refuse("model-unavailable");
  if (!lease.hold(*server)) return refuse("stopped");
  return std::move(*server);
}

std::optional<Code> Rehearsal::pause(base::Duration length, const Ticket& t,
                                     base::Instant attempt) {
  const base::Instant end = std::min(attempt, clock_.now() + length);
  std::mutex mu;  // guards nothing: the clock's wait needs one
  std::condition_variable cv;
  std::unique_lock lk(mu);
  while (true) {
    if (auto code = interrupted(*t.stop, attempt)) return code;
    const base::Instant now = clock_.now();
    if (now >= end) return std::nullopt;
    clock_.wait_until(lk, cv, std::min(end, now + kPoll), [&] { return t.stop->load(); });
  }
}

Coded<Json> Rehearsal::generate_waiting(const Server& server, const Ticket& t,
                                        base::Instant attempt) {
  const std::string_view prompt = t.kind == Kind::Questions ? kQuestionsPrompt : kFeedbackPrompt;
  std::vector<Message> messages = {Message::system(std::string(prompt)),
                                   Message::user(base::dump_json(t.input))};
  bool retried = false;
  base::Duration wait = 1s;
  const auto until = [&] { return t.stop->load() || clock_.now() >= attempt; };
  while (true) {
    if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
    translate::translator::MaybeAnswer answer;
    {
      translate::translator::Restore base_model(true);
      answer = server->chat_on_device_until(messages, kAnswerTokens, until);
    }
    if (!answer) return refuse("generation-failed");
    if (!*answer) {
      if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
      around_->emit("rehearsal-waiting", Json{{"generation", t.generation}, {"id", t.id}});
      if (auto code = pause(wait, t, attempt)) return refuse(*code);
      wait = next_pause(wait);
      continue;
    }
    if (auto code = interrupted(*t.stop, attempt)) return refuse(*code);
    auto value = parse(**answer, t.kind);
    if (value) return value;
    if (retried) return refuse("malformed");
    retried = true;
    messages = {
        Message::system(std::string(prompt) + std::string(kRetrySuffix)),
        Message::user(base::dump_json(Json{{"input", t.input}, {"priorResponse", **answer}}))};
  }
}

}  // namespace lumra::meeting::rehearsal
