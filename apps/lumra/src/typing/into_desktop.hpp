#pragma once

// Speak-to-type typing into a real desktop through its inserter, with no card window, no
// shortcuts taken and no tone kept: what the tests and benchmarks that type into a real
// application start from. They give the settings, and may watch the views shown.

#include <expected>
#include <string>

#include "typing/insert.hpp"
#include "typing/speak.hpp"

namespace lumra::typing {

class IntoDesktop : public SpeakToType::Surroundings {
 public:
  IntoDesktop(Dictation& dictation, Desktop& desktop, Inserter& inserter)
      : dictation_(dictation), desktop_(desktop), inserter_(inserter) {}

  Dictation* dictation() override { return &dictation_; }
  Target focused() override { return desktop_.focused(); }
  std::expected<bool, InsertError> insert(const Target& t, const std::string& text,
                                          Method m) override {
    return inserter_.insert(t, text, m);
  }
  std::string unsure_part() override { return inserter_.unsure_part(); }
  std::string untyped_part() override { return inserter_.untyped_part(); }
  std::expected<void, InsertError> undo(const Target& t) override { return inserter_.undo(t); }
  void show(const base::Json&, bool) override {}
  void close_window() override {}
  void grab_key(const std::string&, bool) override {}
  void save_tone(Tone) override {}

 private:
  Dictation& dictation_;
  Desktop& desktop_;
  Inserter& inserter_;
};

}  // namespace lumra::typing
