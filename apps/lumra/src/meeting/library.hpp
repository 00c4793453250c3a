#pragma once

// The saved-notes folder as a library: listing with search, retention and its expiry,
// and deleting everything. Only entries named as saved meetings are read or removed;
// every other file in the folder is left alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/thread.hpp"
#include "meeting/notes_file.hpp"
#include "meeting/saved_notes.hpp"

namespace lumra::meeting {

inline constexpr std::uint64_t kDayMs = 86'400'000;

// {"dir", "meetings": entries newest first, "keep": retention} without "keep" filled.
Json list(const Path& dir, std::string_view query);
// Full Unicode lowering, at once for ASCII.
std::string lowered_text(std::string_view raw);
// The snippet of `text` around the first match of the lowered query, or none.
std::optional<std::string> snippet(std::string_view text, std::string_view lowered_query);

// The retention in days: the smaller of the user's and the administrator's (0 does not
// count); none keeps meetings without limit.
std::optional<std::uint32_t> retention_days(std::optional<std::uint32_t> mine,
                                            std::optional<std::uint32_t> policy);
// {"days", "policy_days", "expired"}
Json retention_of(std::optional<std::uint32_t> mine, std::optional<std::uint32_t> policy,
                  const std::optional<Json>& last_expiry);

// The saved meetings started more than `days` before `now`, oldest first, leaving out
// the file being written.
std::vector<std::string> older_than(const Path& dir, std::uint32_t days, std::uint64_t now,
                                    const std::optional<Path>& left_out);

// Deletes the meetings older than `days`: {"at", "count", "days"}.
Json expire(const Path& dir, std::uint32_t days, std::uint64_t now,
            const std::optional<Path>& left_out);

// The expiry the program runs: with the retention of the user's and the administrator's
// days, leaving out the running meeting's file, kept as the last expiry when it deleted
// anything (the caller then tells the windows "notes-expired"). None without a retention.
std::optional<Json> expire_now(const Path& dir, std::optional<std::uint32_t> mine,
                               std::optional<std::uint32_t> policy, SavedNotes& notes,
                               std::uint64_t now = now_ms());

// Removes the temporaries that writes cut short (a kill, a power cut) left beside saved
// meetings; at start-up, before any meeting is saved.
void remove_leftovers(const Path& dir);

// Removes the saved meetings and the temporaries of their writes; the folder too when
// asked and nothing else is left in it.
void delete_all(const Path& dir, bool remove_folder);

// The expiry thread: `run` at once and then whenever a day has passed since the last
// run, looking at the clock every `look` (15 minutes in the program).
class Expiry {
 public:
  struct Clock {
    std::function<std::uint64_t()> now_ms;
    std::chrono::milliseconds look;
  };
  Expiry() = default;
  Expiry(const Expiry&) = delete;
  Expiry& operator=(const Expiry&) = delete;
  // Starts the thread once; later calls do nothing.
  [[nodiscard]] std::expected<void, base::Error> start(std::function<void()> run) {
    return start(std::move(run), Clock{meeting::now_ms, std::chrono::minutes(15)});
  }
  [[nodiscard]] std::expected<void, base::Error> start(std::function<void()> run, Clock clock);

 private:
  std::once_flag once_;
  base::Crew crew_;
};

}  // namespace lumra::meeting
