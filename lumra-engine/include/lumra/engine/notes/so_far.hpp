#pragma once

// What one meeting carries from one run of the engine to the next: its notebook and the
// lines its questions draw on. A shared handle; copies share the same memory.

#include <memory>
#include <optional>

#include "lumra/base/poisonable.hpp"
#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes::so_far {

struct Kept {
  std::optional<Notebook> notebook;
  ask::Transcript transcript;
};

class MeetingSoFar {
 public:
  MeetingSoFar() : held_(std::make_shared<base::Poisonable<std::optional<Kept>>>()) {}

  // Replaces what was held; the older content is dropped under the lock.
  void keep(Kept kept);
  // Empties the memory; what it held is dropped after the lock is let go.
  void clear();
  // Moves the content out, leaving the memory empty.
  std::optional<Kept> take();

 private:
  std::shared_ptr<base::Poisonable<std::optional<Kept>>> held_;
};

}  // namespace lumra::engine::notes::so_far
