#pragma once

// A notebook's state set directly, for tests that start from notes already taken.

#include <cstddef>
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
};

}  // namespace lumra::engine::notes
