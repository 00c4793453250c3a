#include "lumra/testing/asr/fake.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

void FakeScript::push(FakeAnswer answer) {
  const std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void FakeScript::push_text(std::string_view text) { push(fake_transcript(text)); }

void FakeScript::respond(FakeResponder responder) {
  const std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void FakeScript::check_answer(std::optional<std::expected<void, Error>> answer) {
  const std::lock_guard lock(mutex_);
  check_ = std::move(answer);
}

void FakeScript::identify_answer(std::expected<std::optional<LanguageGuess>, Error> answer) {
  const std::lock_guard lock(mutex_);
  identify_ = std::move(answer);
}

void FakeScript::switches_language(bool can) {
  const std::lock_guard lock(mutex_);
  switches_ = can;
}

void FakeScript::set_speed(Speed speed) {
  const std::lock_guard lock(mutex_);
  speed_ = speed;
}

void FakeScript::set_rough_timing(bool rough) {
  const std::lock_guard lock(mutex_);
  rough_timing_ = rough;
}

void FakeScript::set_streams(bool streams) {
  const std::lock_guard lock(mutex_);
  streams_ = streams;
}

void FakeScript::set_repeats(bool repeats) {
  const std::lock_guard lock(mutex_);
  repeats_ = repeats;
}

void FakeScript::set_heard_in(std::optional<std::string> language) {
  const std::lock_guard lock(mutex_);
  heard_in_ = std::move(language);
}

void FakeScript::set_ended(std::optional<std::uint64_t> position) {
  const std::lock_guard lock(mutex_);
  ended_ = position;
}

std::vector<FakeCall> FakeScript::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeScript::count(std::string_view operation) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const FakeCall& c) { return c.operation == operation; }));
}

void FakeScript::clear_calls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

std::string FakeScript::language() const {
  const std::lock_guard lock(mutex_);
  return language_;
}

std::vector<std::string> FakeScript::hints() const {
  const std::lock_guard lock(mutex_);
  return hints_;
}

std::pair<std::string, std::string> FakeScript::context() const {
  const std::lock_guard lock(mutex_);
  return context_;
}

bool FakeScript::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void FakeScript::record(FakeCall call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

FakeAnswer FakeScript::next_answer(const FakeRequest& request) {
  FakeResponder responder;
  {
    const std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      FakeAnswer answer = std::move(answers_.front());
      answers_.pop_front();
      return answer;
    }
    responder = responder_;
  }
  // Called unlocked so that a responder may script further answers.
  if (responder) return responder(request);
  return Transcript{};
}

FakeRecognizer::FakeRecognizer(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}

FakeRecognizer::~FakeRecognizer() {
  const std::lock_guard lock(script_->mutex_);
  script_->dropped_ = true;
}

std::pair<std::unique_ptr<Recognizer>, std::shared_ptr<FakeScript>> FakeRecognizer::make() {
  auto script = std::make_shared<FakeScript>();
  return {std::make_unique<FakeRecognizer>(script), script};
}

std::string FakeRecognizer::debug_text() const { return "FakeRecognizer"; }

std::expected<Transcript, Error> FakeRecognizer::recognize(std::span<const float> samples) {
  script_->record({.operation = "recognize", .samples = samples.size()});
  return script_->next_answer({std::nullopt, {samples.begin(), samples.end()}, false});
}

std::expected<void, Error> FakeRecognizer::check() {
  script_->record({.operation = "check"});
  std::optional<std::expected<void, Error>> answer;
  {
    const std::lock_guard lock(script_->mutex_);
    answer = script_->check_;
  }
  if (answer) return *answer;
  return Recognizer::check();
}

std::expected<std::optional<LanguageGuess>, Error> FakeRecognizer::identify(
    std::span<const float> samples) {
  script_->record({.operation = "identify", .samples = samples.size()});
  return Recognizer::identify(samples);
}

std::expected<std::optional<LanguageGuess>, Error> FakeRecognizer::identify_among(
    std::span<const float> samples, std::span<const std::string> candidates) {
  script_->record({.operation = "identify_among",
                   .samples = samples.size(),
                   .texts = {candidates.begin(), candidates.end()}});
  {
    const std::lock_guard lock(script_->mutex_);
    if (script_->identify_) return *script_->identify_;
  }
  return Recognizer::identify_among(samples, candidates);
}

void FakeRecognizer::get_ready() { script_->record({.operation = "get_ready"}); }

std::expected<void, Error> FakeRecognizer::set_language(std::string_view tag) {
  script_->record({.operation = "set_language", .texts = {std::string(tag)}});
  {
    const std::lock_guard lock(script_->mutex_);
    if (script_->switches_) {
      script_->language_ = std::string(tag);
      return {};
    }
  }
  return Recognizer::set_language(tag);
}

Speed FakeRecognizer::speed() const {
  const std::lock_guard lock(script_->mutex_);
  return script_->speed_.value_or(Recognizer::speed());
}

bool FakeRecognizer::rough_timing() const {
  const std::lock_guard lock(script_->mutex_);
  return script_->rough_timing_.value_or(Recognizer::rough_timing());
}

void FakeRecognizer::set_hints(std::span<const std::string> hints) {
  script_->record({.operation = "set_hints", .texts = {hints.begin(), hints.end()}});
  const std::lock_guard lock(script_->mutex_);
  script_->hints_.assign(hints.begin(), hints.end());
}

void FakeRecognizer::set_context(std::string_view language, std::string_view text) {
  script_->record(
      {.operation = "set_context", .texts = {std::string(language), std::string(text)}});
  const std::lock_guard lock(script_->mutex_);
  script_->context_ = {std::string(language), std::string(text)};
}

void FakeRecognizer::forget() {
  script_->record({.operation = "forget"});
  const std::lock_guard lock(script_->mutex_);
  script_->hints_.clear();
  script_->context_ = {};
}

bool FakeRecognizer::streams() const {
  const std::lock_guard lock(script_->mutex_);
  return script_->streams_.value_or(Recognizer::streams());
}

bool FakeRecognizer::repeats() const {
  const std::lock_guard lock(script_->mutex_);
  return script_->repeats_;
}

void FakeRecognizer::feed(std::uint64_t position, std::span<const float> samples) {
  script_->record({.operation = "feed", .position = position, .samples = samples.size()});
}

std::expected<Transcript, Error> FakeRecognizer::recognize_at(std::uint64_t position,
                                                              std::span<const float> samples,
                                                              bool partial) {
  script_->record({.operation = "recognize_at",
                   .position = position,
                   .samples = samples.size(),
                   .partial = partial});
  return script_->next_answer({position, {samples.begin(), samples.end()}, partial});
}

std::optional<std::string> FakeRecognizer::heard_in() {
  script_->record({.operation = "heard_in"});
  const std::lock_guard lock(script_->mutex_);
  return script_->heard_in_;
}

std::optional<std::uint64_t> FakeRecognizer::ended(std::uint64_t from, std::uint64_t to) {
  script_->record({.operation = "ended", .position = from, .to = to});
  const std::lock_guard lock(script_->mutex_);
  return script_->ended_;
}

void FakeRecognizer::took(std::uint64_t position) {
  script_->record({.operation = "took", .position = position});
}

Transcript fake_transcript(std::string_view s, float step) {
  Transcript out;
  float time = 0.0f;
  for (std::string_view word : text::split_whitespace(s)) {
    std::string piece = " ";
    piece += word;
    out.tokens.push_back({std::move(piece), std::nullopt, time});
    time += step;
  }
  return out;
}

}  // namespace lumra::asr
