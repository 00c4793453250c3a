#pragma once

// Further languages a live session's lines are translated into, for listeners who read
// neither language of its pair. Each translation of a line goes out as one `also`
// event under the line's id. Used on the translation thread only.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::orchestrate {

namespace audience {

// The session's backend borrowed as the chat of a short-lived second translator; it
// owns nothing, so the translator must not outlive the loan.
class Lent final : public Forwarding<tr::Chat> {
 public:
  explicit Lent(tr::Chat& backend) : backend_(&backend) {}

 protected:
  tr::ChatRef inner() override { return *backend_; }

 private:
  tr::Chat* backend_;
};

// The texts in the queue joined by one space (oldest first); then `text` joins the queue,
// which keeps the newest two.
std::string remember(std::deque<std::string>& queue, std::string text);

// One line translated for one audience pack, asked once more with the strict system
// text when the answer is in the wrong script. Never fails: a missing translation
// leaves the source text, marked untranslated.
core::event::Also one(tr::Chat& backend, const tr::PairPack& pack, std::uint64_t id,
                      std::string_view source, std::string_view context,
                      std::string_view user_glossary, std::string_view team_glossary);

}  // namespace audience

class Audience {
 public:
  // The first pack of each pair key, in the order given.
  void set(std::vector<tr::PairPack> packs);
  // The session's packs from the controls' names; unknown names are left out.
  void set(const std::vector<core::PairPack>& packs);
  const std::vector<tr::PairPack>& packs() const { return packs_; }

  // Some pack reads the session's source language into another language than its target.
  bool wanted(const tr::PairPack& session) const;
  // Some pack reads the session's target language into another language.
  bool wanted_heard(const tr::PairPack& session) const;

  // A line heard in the session's source language. `behind`: no model is asked and each
  // language gets the line marked as skipped. False when an event could not be sent.
  [[nodiscard]] bool translate(tr::Chat& backend, const tr::PairPack& session, std::uint64_t id,
                               std::string_view source, std::string_view user_glossary,
                               std::string_view team_glossary, bool behind,
                               core::EventSender& events);
  // A line heard in the session's target language (shown untranslated).
  [[nodiscard]] bool translate_heard(tr::Chat& backend, const tr::PairPack& session,
                                     std::uint64_t id, std::string_view source,
                                     std::string_view user_glossary,
                                     std::string_view team_glossary, bool behind,
                                     core::EventSender& events);

 private:
  [[nodiscard]] bool send_all(tr::Chat& backend, std::string_view from, std::string_view not_into,
                              std::uint64_t id, std::string_view source, std::string_view context,
                              std::string_view user_glossary, std::string_view team_glossary,
                              bool behind, core::EventSender& events) const;

  std::vector<tr::PairPack> packs_;
  std::deque<std::string> recent_;
  std::deque<std::string> recent_heard_;
};

}  // namespace lumra::engine::orchestrate
