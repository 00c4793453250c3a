#pragma once

// A notebook's state set directly, for tests that start from notes already taken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {

struct NotebookSeam {
  static Notes& notes(Notebook& book) { return book.notes_; }
  // The open part, with the whole summary following it.
  static void set_current(Notebook& book, std::optional<NoteSummary> part) {
    book.current_ = std::move(part);
    book.notes_.summary = book.whole_summary();
  }
  static void set_batch(Notebook& book, std::size_t batch) { book.batch_ = batch; }
  static std::size_t heard_between(const Notebook& book, std::uint64_t from,
                                   std::optional<std::uint64_t> below) {
    return book.heard_between(from, below);
  }
  static std::size_t heard_through(const Notebook& book, std::uint64_t from, std::uint64_t to) {
    return book.heard_through(from, to);
  }
};

}  // namespace lumra::engine::notes
