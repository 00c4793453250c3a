#pragma once

// The running meeting's notes record and its saving. Everything said is kept whether or
// not saving is on, so switching saving on writes the whole meeting so far.
//
// The engine's run thread never waits on the disk: a change only asks the writer thread
// for a write. At most one write is in flight; changes made meanwhile are written
// together by the next one, from the newest record. Callers that need the outcome
// (switching saving on, the meeting's end) wait for it on their own thread.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/base/thread.hpp"
#include "meeting/notes_file.hpp"

namespace lumra::meeting {

class SavedNotes {
 public:
  // Who is told of changes, outside every lock.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // "notes-saving" with the saving status.
    virtual void saving(const Json& status) = 0;
    // "marks" with the marks list.
    virtual void marks(const Json& marks) = 0;
  };
  // What `feed` needs of the settings at that moment.
  struct Taking {
    bool viewing = false;
    bool mask = false;
  };

  // Without surroundings nobody is told.
  explicit SavedNotes(std::shared_ptr<Surroundings> around = nullptr);
  ~SavedNotes();
  SavedNotes(const SavedNotes&) = delete;
  SavedNotes& operator=(const SavedNotes&) = delete;

  void begin(std::uint64_t started_ms, std::string_view mine);
  // Switches saving; with `on`, writes the whole record and waits for the outcome.
  [[nodiscard]] std::expected<void, std::string> set(const Path& dir, bool on, bool transcript,
                                                     bool bilingual);
  void feed(const Json& event, Taking taking);
  // Ends the meeting: the last change is on disk first (one more try after a failed
  // write). When it still fails, the record stays and the error is the answer.
  [[nodiscard]] std::expected<void, std::string> end();
  // Follows the masking setting, rewriting the file when it changed.
  void set_mask(bool mask);

  // {on, transcript, bilingual, error}
  Json status() const;
  std::optional<Path> saving_path() const;
  bool saving_on() const;
  Json made() const;
  std::optional<Json> translation_for(const Json& notes) const;
  Lines lines() const;
  // The lines as values, for readers that keep them.
  std::map<std::uint64_t, Json> line_values() const;
  std::size_t line_count() const;
  std::optional<std::uint64_t> started() const;

  // The marked line, or "nothing".
  [[nodiscard]] std::expected<std::uint64_t, std::string> mark(std::optional<std::uint64_t> line,
                                                               std::uint64_t at);
  bool label_mark(std::uint64_t line, std::string_view label);
  bool unmark(std::uint64_t line);
  Json marks() const;
  Json kept_marks() const;

  // The marks commands: each announces the marks when they changed ("mark_moment"
  // always) and answers what the page is given.
  // {"id", "marks"}, or "nothing".
  [[nodiscard]] std::expected<Json, std::string> mark_moment(std::optional<std::uint64_t> line);
  Json label_moment(std::uint64_t line, std::string_view label);
  Json unmark_moment(std::uint64_t line);

  // Waits until every asked-for write is done (tests, benchmarks).
  void settle();

  // The record of the last expiry that deleted something (its own lock).
  std::optional<Json> last_expiry() const;
  void set_last_expiry(Json record);

 private:
  using Lock = std::unique_lock<std::mutex>;
  // Asks for a write of the record as it is now.
  void want_write(Lock& lock);
  // Asks for one and waits for its outcome.
  std::optional<std::string> write_and_wait(Lock& lock);
  void write_loop(std::stop_token stop);
  Json status_locked() const;
  void announce_marks();

  std::shared_ptr<Surroundings> around_;
  // Guards record_, asked_, done_ and writer_ready_; changed_ waits on it.
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Meeting record_;
  std::uint64_t asked_ = 0;  // writes asked for
  std::uint64_t done_ = 0;   // of them, done
  bool writer_ready_ = false;

  mutable std::mutex expiry_mutex_;  // guards last_expiry_
  std::optional<Json> last_expiry_;
  base::Crew crew_;
};

}  // namespace lumra::meeting
