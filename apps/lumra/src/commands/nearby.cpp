// Nearby sharing: the local-network pages of a talk's listeners and the room's screens,
// raised hands and the viewers' confirmations of translated lines.

#include <arpa/inet.h>

#include "commands/groups.hpp"

namespace lumra::commands {
namespace {

std::shared_ptr<Nearby> nearby(Request& r) { return r.layer.nearby(); }

// A text that is no dotted IPv4 address counts as left out.
std::optional<std::string> ipv4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  in_addr a{};
  if (::inet_pton(AF_INET, text->c_str(), &a) != 1) return std::nullopt;
  return text;
}

constexpr Command kCommands[] = {
    {"talk_hand", Kind::Sync,
     [](Request& r) {
       auto n = r.bind.need<std::uint32_t>("n");
       bool take = r.bind.need<bool>("take");
       if (!r.bind) return r.bind.failure();
       return ok(nearby(r)->talk_hand(n, take));
     }},
    {"nearby_networks", Kind::Sync, [](Request& r) { return ok(nearby(r)->networks()); }},
    {"nearby_status", Kind::Sync, [](Request& r) { return ok(nearby(r)->status()); }},
    {"nearby_stop", Kind::Sync,
     [](Request& r) {
       r.layer.stop_sharing();
       return ok();
     }},
    {"nearby_start", Kind::Sync,
     [](Request& r) {
       Json labels = r.bind.need<Json>("labels");
       auto address = r.bind.maybe<std::string>("address");
       if (!r.bind) return r.bind.failure();
       auto words = nearby::Labels::from_json(labels);
       if (!words) return fail(bad_args("nearby_start", "labels", words.error()));
       return from_error(nearby(r)->start(std::move(*words), ipv4(address)));
     }},
    {"confirmation_status", Kind::Sync,
     [](Request& r) { return from_error(nearby(r)->confirmation_status()); }},
    {"confirmation_send", Kind::Sync,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       auto revision = r.bind.need<std::string>("revision");
       auto recipient = r.bind.need<std::string>("recipient");
       if (!r.bind) return r.bind.failure();
       return from_error(
           nearby(r)->confirmation_send(id, std::move(revision), std::move(recipient)));
     }},
    {"confirmation_review", Kind::Sync,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       if (!r.bind) return r.bind.failure();
       return from_error(nearby(r)->confirmation_review(id));
     }},
};

}  // namespace

std::span<const Command> nearby_commands() { return kCommands; }

}  // namespace lumra::commands
