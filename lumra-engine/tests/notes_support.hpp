#pragma once

// A notebook over a scripted chat model for the notes tests.

#include <chrono>
#include <ostream>
#include <string>

#include "lumra/engine/notes/notebook.hpp"
#include "lumra/testing/translate/fake_chat.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "notes/notebook_seam.hpp"

namespace lumra::engine::notes::testing {

using namespace std::chrono_literals;
using translate::translator::FakeChat;
using translate::translator::Reply;
using ChatError = translate::translator::Error;
using translate::translator::Translator;

// Korean heard, notes written in English.
inline const PairPack& ko_en() {
  static const PairPack pack = *translate::translator::pack("ko-en");
  return pack;
}

struct Bench {
  FakeChat chat;
  Translator<FakeChat> translator{chat, ko_en()};
  Notebook book;
  // Stands at t0 until a test moves it.
  base::ManualClock manual;
  base::Instant t0 = manual.now();

  const base::Clock& clock() { return manual; }

  // Line `id` heard `at` after t0, its text also its own support.
  void hear(std::uint64_t id, std::string text, std::chrono::seconds at = 0s,
            std::optional<std::string> speaker = std::nullopt, std::string translation = "") {
    book.add({std::move(text), std::move(translation), std::move(speaker), id}, false, t0 + at);
  }
  Outcome apply(std::string_view reply, std::size_t sent = 24, std::string_view glossary = "") {
    return book.apply(reply, sent, translator, glossary, t0);
  }
};

}  // namespace lumra::engine::notes::testing

namespace lumra::engine::notes {
inline void PrintTo(const Action& a, std::ostream* os) {
  *os << "{" << a.task << " / " << a.owner.value_or("-") << " / " << a.due.value_or("-") << " / "
      << a.lines.size() << " lines / topic " << (a.topic ? std::to_string(*a.topic) : "-") << "}";
}
inline void PrintTo(const Decision& d, std::ostream* os) {
  *os << "{" << d.text << " / " << d.lines.size() << " lines / topic "
      << (d.topic ? std::to_string(*d.topic) : "-") << "}";
}
}  // namespace lumra::engine::notes
