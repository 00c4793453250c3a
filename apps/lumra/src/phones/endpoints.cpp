#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "lumra/base/text.hpp"
#include "phones/server.hpp"

namespace lumra::phones {

using base::Json;

namespace {

// "+" and digits within 64 bits; nothing otherwise.
std::optional<std::uint64_t> number_param(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The phone with the token, seen now; none when unknown or the room lock is broken.
std::optional<std::uint32_t> phone_of(Shared& shared, std::string_view token, base::Instant now) {
  auto room = shared.room.lock();
  if (!room) return std::nullopt;
  Phone* p = (*room)->find(token, now);
  if (p == nullptr) return std::nullopt;
  return p->number;
}

}  // namespace

Shared::Shared(std::string secret_, std::string host_, Labels labels_, Room room_)
    : secret(std::move(secret_)),
      host(std::move(host_)),
      pc(pc_name(host)),
      labels(std::move(labels_)),
      room(std::move(room_)) {}

std::string Shared::theme_text() {
  if (auto g = theme->lock()) return **g;
  return "system";
}

void Shared::peer_done(const nearby::lan::IpAddress& peer) {
  if (auto table = admission.lock()) (*table)->release(peer);
}

std::string Shared::status_of(std::uint32_t phone) {
  auto f = floor.lock();
  if (!f) return "idle";
  return position_text((*f)->position(phone));
}

Json Shared::phones() {
  Json list = Json::array();
  auto r = room.lock();
  if (!r) return list;
  auto f = floor.lock();
  if (!f) return list;
  for (const Phone& p : (*r)->phones()) {
    list.push_back(Json{{"number", p.number},
                        {"name", *(*r)->name_of(p.number, labels.get("phone"))},
                        {"lang", p.lang},
                        {"status", position_text((*f)->position(p.number))}});
  }
  return list;
}

void Shared::queue_event(Json event) {
  std::lock_guard lock(events_mutex);
  events.push(std::move(event));
  wake.notify_all();
}

void Shared::close_events() {
  std::lock_guard lock(events_mutex);
  events.clear();
  wake.notify_all();
}

std::string pc_name(std::string_view host) {
  std::string raw;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const char* v = std::getenv(var); v != nullptr && base::text::is_valid_utf8(v)) {
      raw = v;
      break;
    }
  }
  if (raw.empty()) {
    // Linux shells do not export HOSTNAME, so the system's own name stands in.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && base::text::is_valid_utf8(buf)) raw = buf;
  }
  std::string kept;
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < raw.size() && n < 40;) {
    char32_t c = base::text::next_char(raw, pos);
    if (unshown_in_name(c)) continue;
    base::text::append_utf8(kept, c);
    ++n;
  }
  std::string name(base::text::trim(kept));
  std::string_view address = host.substr(0, host.find(':'));
  if (name.empty()) return std::string(address);
  return name + " (" + std::string(address) + ")";
}

Reply join(Shared& shared, std::string_view query, std::string_view body, base::Instant now) {
  if (body.size() > 200 || !base::text::is_valid_utf8(body)) return Reply::bad_request();
  auto token = nearby::lan::new_secret();
  if (!token) return Reply::not_found();
  std::string lang = param(query, "lang");
  std::optional<std::uint32_t> number;
  {
    auto room = shared.room.lock();
    if (!room || !(*room)->has_language(lang)) return Reply::bad_request();
    number = (*room)->add(*token, body, lang, now);
  }
  if (!number) return Reply::json(Json{{"full", true}, {"max", kMostPhones}});
  shared.changes.fetch_add(1);
  return Reply::json(Json{{"number", *number}, {"token", *token}});
}

Reply hello(Shared& shared) {
  Json languages = Json::array({"", ""});
  if (auto room = shared.room.lock()) {
    languages = Json::array({(*room)->languages().first, (*room)->languages().second});
  }
  return Reply::json(Json{{"languages", languages},
                          {"lumra", 1},
                          {"pc", shared.pc},
                          {"server", shared.server->load()}});
}

Reply audio(Shared& shared, std::string_view query, std::string_view body, base::Instant now) {
  if (body.size() % 2 != 0) return Reply::bad_request();
  std::vector<float> samples(body.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto lo = static_cast<std::uint8_t>(body[2 * i]);
    auto hi = static_cast<std::uint8_t>(body[2 * i + 1]);
    auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  auto phone = phone_of(shared, param(query, "d"), now);
  if (!phone) return Reply::forbidden();
  auto floor = shared.floor.lock();
  if (!floor) return Reply::not_found();
  Position p = param(query, "free") == "1"
                   ? (*floor)->hear(*phone, samples, now)
                   : (*floor)->talk(*phone, samples, param(query, "end") == "1", now);
  return Reply::json(Json{{"status", position_text(p)}});
}

Reply leave(Shared& shared, std::string_view query, base::Instant now) {
  auto phone = phone_of(shared, param(query, "d"), now);
  if (!phone) return Reply::json(Json{{"left", false}});
  if (auto floor = shared.floor.lock()) (*floor)->forget(*phone);
  if (auto room = shared.room.lock()) (*room)->remove(*phone);
  shared.changes.fetch_add(1);
  return Reply::json(Json{{"left", true}});
}

Reply events(Shared& shared, std::string_view query, base::Instant now) {
  auto phone = phone_of(shared, param(query, "d"), now);
  if (!phone) return Reply::forbidden();
  std::uint64_t after = number_param(param(query, "after")).value_or(0);
  EventsRead read;
  {
    std::unique_lock lock(shared.events_mutex);
    shared.clock->wait_until(lock, shared.wake, now + kLongPoll,
                             [&] { return shared.events.seq() != after || !shared.open.load(); });
    read = shared.events.after(after);
  }
  return Reply::json(Json{{"events", std::move(read.events)},
                          {"reset", read.reset},
                          {"seq", read.seq},
                          {"server", shared.server->load()},
                          {"status", shared.status_of(*phone)}});
}

Reply captions(Shared& shared, std::string_view query, base::Instant now) {
  std::string token = param(query, "d");
  std::string lang = param(query, "lang");
  auto rev = number_param(param(query, "rev"));
  Json out;
  std::uint32_t number = 0;
  {
    auto room = shared.room.lock();
    if (!room) return Reply::not_found();
    Room& r = **room;
    Phone* p = r.find(token, now);
    if (p == nullptr) return Reply::forbidden();
    if (!lang.empty()) {
      if (!r.has_language(lang)) return Reply::forbidden();
      p->lang = lang;
    }
    number = p->number;
    out["rev"] = r.rev();
    if (rev != r.rev()) {
      out["lines"] = r.view(p->lang, shared.labels.get("phone"), number);
      const auto& partial = r.partial();
      if (partial && partial->speaker == number) {
        out["partial"] = Json{{"id", partial->id}, {"text", partial->text}};
      } else {
        out["partial"] = nullptr;
      }
    }
  }
  out["status"] = shared.status_of(number);
  out["server"] = shared.server->load();
  out["theme"] = shared.theme_text();
  return Reply::json(out);
}

}  // namespace lumra::phones
