#include <utility>

#include "lumra/engine/listen/check_loading.hpp"

namespace lumra::engine::listen::check {

namespace {

// The fields both core records carry.
template <class Request>
LoadInputs common(Request& request, const core::Services& services) {
  LoadInputs in;
  in.speech = std::move(request.reverse);
  in.choice = std::move(request.pair);
  in.wanted = request.parakeet_or_system;
  in.accelerator = request.accelerator;
  if (services.families) in.families = services.families;
  in.kept = services.reverse;
  if (services.clock) in.clock = services.clock;
  return in;
}

}  // namespace

LoadInputs inputs_for(core::ReverseStart start, const core::Services& services) {
  LoadInputs in = common(start, services);
  in.events = std::move(start.events);
  in.session = start.session;
  if (start.expected)
    in.expected = std::make_shared<core::ExpectedWhisper>(std::move(*start.expected));
  if (start.microphone) {
    // The pool lives as long as the arrangement that holds it.
    const auto& arrangement = start.microphone->arrangement();
    in.pool = std::shared_ptr<core::one_whisper::Pool>(arrangement, &arrangement->pool);
  }
  return in;
}

LoadInputs inputs_for(core::ReversePrepare prepare, const core::Services& services) {
  return common(prepare, services);
}

core::OtherSide other_side(Loading loading) {
  core::OtherSide out;
  if (std::holds_alternative<loading::Nothing>(loading)) return out;
  if (auto* later = std::get_if<loading::Later>(&loading)) {
    out.kind = core::OtherSide::Kind::Later;
    out.accelerator = later->accelerator;
    return out;
  }
  if (auto* waiting = std::get_if<loading::Waiting>(&loading))
    out.accelerator = waiting->accelerator;
  out.kind = core::OtherSide::Kind::Started;
  out.loading = std::make_shared<Loading>(std::move(loading));
  return out;
}

Loading loading_of(core::OtherSide other) {
  switch (other.kind) {
    case core::OtherSide::Kind::None:
      return loading::Nothing{};
    case core::OtherSide::Kind::Later:
      return loading::Later{other.accelerator};
    case core::OtherSide::Kind::Started:
      break;
  }
  // Only this loader makes started records; anything else counts as no check.
  if (!other.loading) return loading::Nothing{};
  return std::move(*std::static_pointer_cast<Loading>(other.loading));
}

std::function<core::OtherSide(core::ReverseStart)> load_service(
    std::function<std::shared_ptr<const core::Services>()> services) {
  return [services = std::move(services)](core::ReverseStart start) {
    auto now = services();
    if (!now) return core::OtherSide{};
    return other_side(load_apart(inputs_for(std::move(start), *now)));
  };
}

std::function<void(core::ReversePrepare)> prepare_service(
    std::function<std::shared_ptr<const core::Services>()> services) {
  return [services = std::move(services)](core::ReversePrepare request) {
    auto now = services();
    if (!now) return;
    auto ticket = std::move(request.ticket);
    prepare(inputs_for(std::move(request), *now), std::move(ticket));
  };
}

}  // namespace lumra::engine::listen::check
