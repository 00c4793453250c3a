#pragma once

// The session's messages to the translation thread: heard lines and drafts queued,
// the translator handed over, glossaries, packs and settings kept in the thread's
// memory, and recalls, replies, questions and retranslations answered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server_care.hpp"
#include "translation_state.hpp"

namespace lumra::engine::orchestrate::translation {

class Requests {
 public:
  Requests(ThreadState& state, ServerCare& care) : s_(state), care_(care) {}

  void handle(core::ToTranslator m);

 private:
  void on(msg::Translator& m);
  void on(msg::Draft& m);
  void on(msg::Line& m);
  void on(msg::Discard& m);
  void on(msg::Prepare& m);
  void on(msg::Glossary& m);
  void on(msg::TeamGlossary& m);
  void on(msg::Condensed& m);
  void on(msg::Material& m);
  void on(msg::Screen& m);
  void on(msg::Slide& m);
  void on(msg::NameSpeaker& m);
  void on(msg::MyNames& m);
  void on(msg::AutoPacks& m);
  void on(msg::Recall& m);
  void on(msg::Ask& m);
  void on(msg::Reply& m);
  void on(msg::Tone& m);
  void on(msg::Retranslate& m);
  void on(msg::RetranslateAs& m);
  void on(msg::Consent& m);
  void on(msg::FinishNotes&);
  void on(msg::ListeningEnded&);
  void on(msg::ListenEnd&);
  void on(msg::Behind& m);
  void on(msg::Audience& m);
  void on(msg::Pack& m);
  void on(msg::BilingualNotes& m);
  // Notes are brought up to date by time in the idle work.
  void on(msg::TakeNotes&);
  void turn_packs_on(std::string_view text);
  void recall(std::chrono::seconds span);
  void retranslate_as(std::uint64_t id, const std::string& language);

  ThreadState& s_;
  ServerCare& care_;
};

}  // namespace lumra::engine::orchestrate::translation
