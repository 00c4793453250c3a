#include "lumra/vad/turn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "features_graph.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/thread.hpp"
#include "session.hpp"

namespace lumra::vad {

namespace {

constexpr std::int64_t kWindowLen = static_cast<std::int64_t>(TurnModel::kWindow);

std::vector<std::string> output_names(Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions alloc;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    names.emplace_back(session.GetOutputNameAllocated(i, alloc).get());
  return names;
}

Ort::Value run_features(Ort::Session& features, const Ort::MemoryInfo& memory,
                        std::vector<float>& window) {
  std::int64_t lens = kWindowLen;
  const std::int64_t wave_shape[] = {1, kWindowLen};
  const std::int64_t lens_shape[] = {1};
  Ort::Value inputs[] = {
      Ort::Value::CreateTensor<float>(memory, window.data(), window.size(), wave_shape, 2),
      Ort::Value::CreateTensor<std::int64_t>(memory, &lens, 1, lens_shape, 1),
  };
  const char* in_names[] = {"waveforms", "waveforms_lens"};
  const char* out_names[] = {"features"};
  auto out = features.Run(Ort::RunOptions{nullptr}, in_names, inputs, 2, out_names, 1);
  return std::move(out[0]);
}

Ort::MemoryInfo cpu_memory() {
  return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
}

}  // namespace

std::vector<float> turn_window(std::span<const float> samples) {
  std::vector<float> window(TurnModel::kWindow, 0.0f);
  const std::size_t kept = std::min(samples.size(), TurnModel::kWindow);
  std::copy(samples.end() - static_cast<std::ptrdiff_t>(kept), samples.end(),
            window.end() - static_cast<std::ptrdiff_t>(kept));
  double sum = 0;
  for (float x : window) sum += x;
  const double mean = sum / static_cast<double>(TurnModel::kWindow);
  double squares = 0;
  for (float x : window) squares += (x - mean) * (x - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(TurnModel::kWindow) + 1e-7);
  for (float& x : window) x = static_cast<float>((x - mean) / deviation);
  return window;
}

std::expected<std::vector<float>, Error> turn_features(std::span<const float> window) {
  LUMRA_TRY(session, detail::small_session_from_bytes(detail::features_graph()));
  return detail::ort_guard([&] {
    std::vector<float> input(window.begin(), window.end());
    input.resize(TurnModel::kWindow, 0.0f);
    Ort::Value out = run_features(*session, cpu_memory(), input);
    const float* data = out.GetTensorData<float>();
    return std::vector<float>(data, data + out.GetTensorTypeAndShapeInfo().GetElementCount());
  });
}

struct TurnModel::Impl {
  Ort::Session features;
  Ort::Session model;
  bool has_features = false;
  std::string model_output;
  Ort::MemoryInfo memory = cpu_memory();
};

TurnModel::TurnModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TurnModel::TurnModel(TurnModel&&) noexcept = default;
TurnModel& TurnModel::operator=(TurnModel&&) noexcept = default;
TurnModel::~TurnModel() = default;

std::expected<TurnModel, Error> TurnModel::load(const std::filesystem::path& path) {
  LUMRA_TRY(features, detail::small_session_from_bytes(detail::features_graph()));
  LUMRA_TRY(model, detail::small_session_from_file(path));
  LUMRA_TRY(names, detail::ort_guard([&] {
              return std::pair{output_names(*features), output_names(*model)};
            }));
  if (names->second.empty()) return std::unexpected(Error("the end-of-turn model has no output"));
  auto impl = std::unique_ptr<Impl>(
      new Impl{std::move(*features), std::move(*model), false, {}, cpu_memory()});
  impl->has_features = std::ranges::find(names->first, "features") != names->first.end();
  impl->model_output = names->second.front();
  return TurnModel(std::move(impl));
}

std::expected<float, Error> TurnModel::probability(std::span<const float> samples) {
  Impl& m = *impl_;
  if (!m.has_features) return std::unexpected(Error("missing turn features"));
  std::vector<float> window = turn_window(samples);
  auto p = detail::ort_guard([&] {
    Ort::Value features = run_features(m.features, m.memory, window);
    const char* in_names[] = {"input_features"};
    const char* out_names[] = {m.model_output.c_str()};
    auto out = m.model.Run(Ort::RunOptions{nullptr}, in_names, &features, 1, out_names, 1);
    auto info = out[0].GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      throw Ort::Exception("the end-of-turn output is not a tensor of 32-bit floats", ORT_FAIL);
    if (info.GetElementCount() == 0) return std::numeric_limits<float>::quiet_NaN();
    return out[0].GetTensorData<float>()[0];
  });
  if (!p) return std::unexpected(std::move(p).error());
  if (!std::isfinite(*p) || *p < 0.0f || *p > 1.0f)
    return std::unexpected(Error("invalid endpoint probability"));
  return *p;
}

namespace {

struct Job {
  std::vector<float> samples;
  std::uint64_t id = 0;
};

struct Answer {
  std::expected<float, Error> result;
  std::uint64_t id = 0;
};

// What the worker thread owns.
struct Worker {
  Turns::Predictor predict;
  base::Receiver<Job> jobs;
  base::Sender<Answer> answers;

  void run() {
    while (auto job = jobs.recv()) {
      std::expected<float, Error> result;
      try {
        result = predict(job->samples);
      } catch (...) {
        // A failure that escapes the model still comes back as one error answer.
        result =
            std::unexpected(Error(base::internal_error_text("endpoint", std::current_exception())));
      }
      auto sent = answers.try_send(Answer{std::move(result), job->id});
      if (!sent && sent.error().kind == base::SendFailure::Disconnected) return;
    }
  }
};

}  // namespace

struct Turns::State {
  ~State() {
    jobs.reset();
    if (worker.joinable()) worker.join();
  }

  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending;  // (job id, unit start)
  base::Receiver<Answer> answers;
  std::optional<base::Sender<Job>> jobs;
  std::jthread worker;
  std::uint64_t counter = 0;
  bool asked = false;
  std::optional<std::string> failure;
};

Turns::Turns(std::unique_ptr<State> state) : state_(std::move(state)) {}
Turns::Turns(Turns&&) noexcept = default;
Turns& Turns::operator=(Turns&&) noexcept = default;
Turns::~Turns() = default;

std::expected<Turns, Error> Turns::load(const std::filesystem::path& path) {
  LUMRA_TRY(model, TurnModel::load(path));
  auto shared = std::make_shared<TurnModel>(std::move(*model));
  return start([shared](std::span<const float> samples) { return shared->probability(samples); });
}

std::expected<Turns, Error> Turns::start(Predictor predict) {
  auto [job_tx, job_rx] = base::bounded<Job>(1);
  auto [answer_tx, answer_rx] = base::bounded<Answer>(1);
  auto state = std::make_unique<State>();
  state->answers = std::move(answer_rx);
  state->jobs = std::move(job_tx);
  auto worker =
      std::make_shared<Worker>(Worker{std::move(predict), std::move(job_rx), std::move(answer_tx)});
  LUMRA_TRY(thread,
            base::try_spawn("endpoint", "endpoint", [worker](std::stop_token) { worker->run(); }),
            [](const base::Error& e) { return Error(e.message()); });
  state->worker = std::move(*thread);
  return Turns(std::move(state));
}

Verdict Turns::update(std::optional<OpenUnit> unit, std::optional<Boundary> boundary,
                      float probability, float threshold) {
  State& s = *state_;
  if ((boundary && boundary->is_start()) || probability >= threshold) {
    s.pending.reset();
    s.asked = false;
  } else if (s.pending && (!unit || unit->start != s.pending->second)) {
    s.pending.reset();
    s.asked = false;
  }

  Verdict verdict = Verdict::Unanswered;
  for (;;) {
    auto answer = s.answers.try_recv();
    if (!answer) break;
    if (!answer->result) {
      // A failing model fails whatever the question was: stop asking it, and say so
      // once, even when the question itself has gone stale.
      s.pending.reset();
      if (s.jobs) {
        s.jobs.reset();
        s.failure = answer->result.error().message();
        verdict = Verdict::Failed;
      }
      continue;
    }
    const bool matches = s.pending && s.pending->first == answer->id && s.asked;
    if (!matches) continue;
    s.pending.reset();
    if (probability < threshold - 0.15f)
      verdict = *answer->result > 0.5f ? Verdict::Finished : Verdict::Continues;
  }

  if (boundary && boundary->is_end()) {
    s.asked = true;
    if (unit && s.jobs) {
      ++s.counter;
      const std::size_t kept = std::min(unit->samples.size(), TurnModel::kWindow);
      Job job{std::vector<float>(unit->samples.end() - static_cast<std::ptrdiff_t>(kept),
                                 unit->samples.end()),
              s.counter};
      if (s.jobs->try_send(std::move(job))) {
        s.pending = std::pair{s.counter, unit->start};
      } else {
        s.pending.reset();
      }
    }
  }
  return verdict;
}

void Turns::forget() {
  state_->pending.reset();
  state_->asked = false;
}

const std::optional<std::string>& Turns::failure() const { return state_->failure; }
bool Turns::asking() const { return state_->jobs.has_value(); }
bool Turns::asked() const { return state_->asked; }
std::optional<std::uint64_t> Turns::pending_id() const {
  if (!state_->pending) return std::nullopt;
  return state_->pending->first;
}
std::uint64_t Turns::counter() const { return state_->counter; }
std::size_t Turns::answers_waiting() const { return state_->answers.len(); }

}  // namespace lumra::vad
