#include "lumra/engine/listen/check_loading.hpp"

#include <algorithm>
#include <thread>

#include "lumra/asr/whisper.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::engine::listen::check {

namespace {

// As long as another engine's load of the shared Whisper may take.
constexpr auto kPoolWait = std::chrono::seconds(45);

void tell(const LoadInputs& in, Unheard why) {
  if (!in.choice || !in.choice->is_reverse) return;  // automatic packs fail quietly
  auto events = in.events;
  (void)events.send(
      core::notice_event(core::notice::ReverseUnheard{in.choice->pack.source, std::move(why)}));
}

}  // namespace

CheckKind kind_of(const core::CheckPair& choice) {
  if (choice.identify_only) return CheckKind::IdentifyOnly;
  return choice.is_reverse ? CheckKind::Pair : CheckKind::Automatic;
}

std::size_t cpu_threads(std::size_t parallelism) {
  if (parallelism == 0) return 4;
  return std::clamp<std::size_t>(parallelism / 2, 4, 12);
}

core::RecognizerBox offered(core::one_whisper::Pool* pool, const core::kept::Key& key,
                            core::RecognizerBox recognizer) {
  if (!pool) return recognizer;
  return pool->offer(key, std::move(recognizer));
}

std::unique_ptr<Reverse> load_sharing(const LoadInputs& in, std::optional<core::kept::Ticket> ticket) {
  if (!in.wanted || !in.choice || !in.speech) return nullptr;
  const auto& choice = *in.choice;
  const auto& pack = choice.pack;
  if (core::is_cpu(in.accelerator) && choice.identify_only) return nullptr;
  if (in.speech->kind == core::ReverseSpeech::Kind::Turns) {
    if (!choice.is_reverse) return nullptr;
    auto loaded = in.families->load(core::Family::System, {}, pack.source, runtime::Cpu{});
    if (!loaded) {
      tell(in, Unheard::failed(loaded.error().message()));
      return nullptr;
    }
    auto reverse = std::make_unique<Reverse>(std::move(*loaded), pack, RunsOn::Cpu, in.clock);
    reverse->kind = CheckKind::Pair;
    reverse->turns = in.turns ? in.turns : std::make_shared<std::atomic<bool>>(false);
    return reverse;
  }
  if (core::for_language(pack.source) != core::Family::Whisper) return nullptr;
  if (in.speech->kind != core::ReverseSpeech::Kind::Model) {
    tell(in, Unheard::of(Unheard::Why::NotInstalled));
    return nullptr;
  }
  const auto& folder = in.speech->folder;
  core::kept::Key key{folder, pack.source, in.accelerator, std::nullopt};
  bool on_cpu = core::is_cpu(in.accelerator);
  // Held until the offer, which the pool's other users wait for; every return before it
  // withdraws the claim.
  std::optional<core::one_whisper::Loading> claim;
  if (in.pool) {
    auto answer = in.pool->take_or_load(key, kPoolWait);
    if (auto* taken = std::get_if<core::one_whisper::Taken>(&answer)) {
      if (taken->handle->speed() == asr::Speed::RealTime) {
        auto reverse = std::make_unique<Reverse>(std::move(taken->handle), pack,
                                                 on_cpu ? RunsOn::Cpu : RunsOn::Gpu, in.clock);
        reverse->kind = kind_of(choice);
        return reverse;
      }
    } else {
      claim = std::move(std::get<core::one_whisper::Load>(answer).claim);
    }
  }
  if (!ticket && in.kept) ticket = in.kept->begin();
  const bool beside = on_cpu && in.session && !core::is_cpu(*in.session);
  if (on_cpu && in.families->speed(core::Family::Whisper, folder, runtime::Cpu{}) != asr::Speed::Limited) {
    tell(in, Unheard::of(Unheard::Why::OnCpu));
    return nullptr;
  }
  std::optional<core::RecognizerBox> recognizer;
  if (ticket) recognizer = ticket->take(key);
  if (!recognizer || !*recognizer) {
    std::vector<core::Accelerator> where{in.accelerator};
    auto load = [&] {
      return asr::with_short_windows([&] {
        return core::load_first(*in.families, core::Family::Whisper, folder, pack.source, where);
      });
    };
    auto loaded =
        beside ? runtime::with_cpu_threads(cpu_threads(std::thread::hardware_concurrency()), load)
               : load();
    if (!loaded) {
      tell(in, Unheard::failed(loaded.error().message()));
      return nullptr;
    }
    recognizer = std::move(loaded->recognizer);
  }
  auto speed = (*recognizer)->speed();
  if (speed != asr::Speed::RealTime && !(on_cpu && speed == asr::Speed::Limited)) {
    tell(in, Unheard::of(Unheard::Why::OnCpu));
    return nullptr;
  }
  const RunsOn runs_on = beside ? RunsOn::CpuBeside : on_cpu ? RunsOn::Cpu : RunsOn::Gpu;
  recognizer = offered(in.pool.get(), key, std::move(*recognizer));
  claim.reset();
  auto reverse = std::make_unique<Reverse>(std::move(*recognizer), pack, runs_on, in.clock);
  reverse->kind = kind_of(choice);
  if (in.kept) reverse->kept_in(key, in.kept);
  if (ticket) reverse->landing(std::move(*ticket));
  return reverse;
}

Loading load_apart(LoadInputs in) {
  if (!in.wanted || !in.choice || !in.speech) return loading::Nothing{};
  auto [to, from] = base::unbounded<std::unique_ptr<Reverse>>();
  auto accelerator = in.accelerator;
  auto copy = in;
  auto thread = base::try_spawn("lumra-reverse", "the other side's loader",
                                [copy = std::move(copy), to = std::move(to)](std::stop_token) mutable {
                                  (void)to.send(load_sharing(copy, std::nullopt));
                                });
  if (!thread) {
    auto here = load_sharing(in, std::nullopt);
    if (!here) return loading::Nothing{};
    return loading::Ready{std::move(here)};
  }
  return loading::Waiting{std::move(from), accelerator, std::move(*thread)};
}

void prepare(const LoadInputs& in, core::kept::Ticket ticket) {
  if (!in.speech || in.speech->kind != core::ReverseSpeech::Kind::Model || !in.wanted || !in.choice)
    return;  // the ticket goes back as it is dropped
  auto closed = in;
  closed.events = base::unbounded<core::Event>().first;
  closed.pool.reset();  // what is prepared goes to the kept slot, not to other engines
  (void)load_sharing(closed, std::move(ticket));
}

}  // namespace lumra::engine::listen::check
