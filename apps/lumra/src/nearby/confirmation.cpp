#include "nearby/confirmation.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "lumra/base/text.hpp"
#include "nearby/board.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

constexpr auto kRecipientLife = 30s;
constexpr auto kCardLife = 300s;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool sendable(const Json& event, std::string_view source, std::string_view target) {
  if (base::text::trim(source).empty() || base::text::trim(target).empty()) return false;
  if (source.size() > Confirmations::kMaxBytes || target.size() > Confirmations::kMaxBytes) {
    return false;
  }
  if (auto u = event.find("untranslated"); u != event.end() && *u == true) return false;
  if (auto e = event.find("error"); e != event.end() && !e->is_null()) return false;
  return true;
}

std::string head(std::string_view code) { return std::string(code.substr(0, 8)); }

}  // namespace

std::string revision_of(std::uint64_t id, std::string_view source, std::string_view target) {
  std::string bytes;
  bytes.reserve(16 + source.size() + target.size());
  put_u64(bytes, id);
  put_u64(bytes, source.size());
  bytes += source;
  bytes += target;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Json Snapshot::to_json() const {
  return Json{{"id", id}, {"revision", revision}, {"source", source}, {"target", target}};
}

Json Card::to_json() const {
  return Json{{"id", id},
              {"caption", caption.to_json()},
              {"recipient", recipient},
              {"response", response ? Json(*response) : Json(nullptr)}};
}

void Confirmations::expire(Instant now) {
  std::erase_if(recipients_, [&](const auto& r) { return now - r.second.seen >= kRecipientLife; });
  if (card_ && now - card_->sent >= kCardLife) card_.reset();
}

void Confirmations::withdraw_on(std::uint64_t id) {
  if (card_ && card_->caption.id == id) card_.reset();
}

void Confirmations::feed(const Json& event) {
  const std::string kind = text_at(event, "kind");
  if (kind == "state") {
    const std::string state = text_at(event, "state");
    if (state == "failed" || state == "loading" || state == "stopped") *this = Confirmations();
    return;
  }
  if (kind != "line") return;
  const auto whole = whole_id(event);
  if (!whole) return;
  const std::uint64_t id = *whole;
  std::string source = text_at(event, "source");
  std::string target = text_at(event, "target");
  std::string revision = revision_of(id, source, target);
  if (card_ && card_->caption.id == id && card_->caption.revision != revision) card_.reset();
  std::erase_if(snapshots_, [&](const Snapshot& s) { return s.id == id; });
  if (!sendable(event, source, target)) {
    withdraw_on(id);
    return;
  }
  std::erase(retried_, id);
  snapshots_.push_back({id, std::move(revision), std::move(source), std::move(target)});
  while (snapshots_.size() > kSnapshots) snapshots_.pop_front();
}

std::expected<std::string, Code> Confirmations::authenticate(std::string_view capability,
                                                             Instant now) {
  expire(now);
  Recipient* found = nullptr;
  for (auto& [cap, r] : recipients_) {
    if (same_secret(cap, capability)) found = &r;
  }
  if (!found) return std::unexpected("unauthorized");
  found->seen = now;
  return found->code;
}

Json Confirmations::host(Instant now) {
  expire(now);
  std::vector<std::string> codes;
  for (const auto& [cap, r] : recipients_) codes.push_back(r.code);
  std::ranges::sort(codes);
  return Json{{"recipients", codes}, {"card", card_ ? card_->to_json() : Json(nullptr)}};
}

std::expected<Json, Code> Confirmations::join(const lan::IpAddress& peer, Instant now) {
  expire(now);
  if (recipients_.size() >= kRecipients) return std::unexpected("capacity");
  auto from_peer =
      std::ranges::count_if(recipients_, [&](const auto& r) { return r.second.peer == peer; });
  if (static_cast<std::size_t>(from_peer) >= kPerPeer) return std::unexpected("peer-capacity");
  auto capability = lan::new_secret();
  if (!capability) return std::unexpected("unavailable");
  std::optional<std::string> code;
  for (;;) {
    auto made = lan::new_secret();
    if (!made) return std::unexpected("unavailable");
    bool clash = std::ranges::any_of(
        recipients_, [&](const auto& r) { return head(r.second.code) == head(*made); });
    if (!clash) {
      code = std::move(*made);
      break;
    }
  }
  recipients_[*capability] = Recipient{*code, now, peer};
  return Json{{"recipient", *code}, {"capability", *capability}};
}

std::expected<Json, Code> Confirmations::poll(std::string_view capability, Instant now) {
  LUMRA_TRY(code, authenticate(capability, now));
  bool mine = card_ && card_->recipient == *code;
  return Json{{"card", mine ? card_->to_json() : Json(nullptr)}};
}

std::expected<Json, Code> Confirmations::answer(std::string_view capability, std::string_view body,
                                                Instant now) {
  LUMRA_TRY(code, authenticate(capability, now));
  auto parsed = base::parse_json_strict(body);
  auto text = [&](const char* key) -> const Json* {
    if (!parsed || !parsed->is_object()) return nullptr;
    auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() ? &*it : nullptr;
  };
  const Json* card = text("card");
  const Json* revision = text("revision");
  const Json* choice = text("choice");
  if (!card || !revision || !choice) return std::unexpected("invalid-answer");
  auto as_text = [](const Json* j) -> const std::string& {
    return j->get_ref<const std::string&>();
  };
  if (!card_ || card_->recipient != *code || card_->id != as_text(card) ||
      card_->caption.revision != as_text(revision)) {
    return std::unexpected("stale-card");
  }
  if (*choice != "correct" && *choice != "needs-correction") {
    return std::unexpected("invalid-answer");
  }
  if (card_->response) return std::unexpected("already-answered");
  card_->response = choice->get<std::string>();
  return Json{{"accepted", true}};
}

std::expected<Snapshot, Code> Confirmations::review(std::uint64_t id) const {
  if (std::ranges::find(retried_, id) != retried_.end()) {
    return std::unexpected("retranslation-unavailable");
  }
  auto it = std::ranges::find_if(snapshots_, [&](const Snapshot& s) { return s.id == id; });
  if (it == snapshots_.end()) return std::unexpected("final-caption-unavailable");
  return *it;
}

std::expected<Json, Code> Confirmations::send(std::uint64_t id, std::string_view revision,
                                              std::string_view recipient, Instant now) {
  expire(now);
  LUMRA_TRY(snapshot, review(id));
  if (snapshot->revision != revision) return std::unexpected("caption-changed");
  bool live =
      std::ranges::any_of(recipients_, [&](const auto& r) { return r.second.code == recipient; });
  if (!live) return std::unexpected("recipient-disconnected");
  auto card_id = lan::new_secret();
  if (!card_id) return std::unexpected("unavailable");
  card_ =
      Card{std::move(*card_id), std::move(*snapshot), std::string(recipient), std::nullopt, now};
  return host(now);
}

void Confirmations::invalidate(std::uint64_t id) {
  std::erase(retried_, id);
  retried_.push_back(id);
  while (retried_.size() > kSnapshots) retried_.pop_front();
  std::erase_if(snapshots_, [&](const Snapshot& s) { return s.id == id; });
  withdraw_on(id);
}

}  // namespace lumra::nearby
