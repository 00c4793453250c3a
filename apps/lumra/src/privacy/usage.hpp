#pragma once

// Opt-in usage counts: minutes listened per language pair and crashes, per UTC day, kept
// in "usage.json" and sent as one summary a day (a fresh random id, the platform, the
// minutes and the crash count; nothing else). A thread of their own sends the waiting
// summary once an hour. Turning counting off deletes the file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "settings/record.hpp"

namespace lumra::privacy::usage {

struct PairMinutes {
  std::string pair;
  std::uint32_t minutes = 0;
  bool operator==(const PairMinutes&) const = default;
};

struct Summary {
  std::string id;
  std::string platform;
  std::vector<PairMinutes> pairs;
  std::uint32_t crashes = 0;
  bool operator==(const Summary&) const = default;
  base::OrderedJson to_json() const;
};

struct Waiting {
  Summary summary;
  std::uint32_t tries = 0;
  bool operator==(const Waiting&) const = default;
};

struct Kept {
  std::uint64_t day = 0;
  std::map<std::string, std::uint64_t> seconds;
  std::uint32_t crashes = 0;
  std::optional<Waiting> waiting;
  bool operator==(const Kept&) const = default;

  // Closes the stored day into a waiting summary when it is not `today`.
  void roll(std::uint64_t today);
  base::OrderedJson to_json() const;
  // The empty record for anything unreadable.
  static Kept from_text(std::string_view text);
};

inline constexpr std::string_view kFile = "usage.json";

Kept load(const std::filesystem::path& folder);
void save(const std::filesystem::path& folder, const Kept& kept);

bool valid_pair(std::string_view text);
std::optional<std::string> pair_of(const base::Json& event);
// 32 hexadecimal digits, or the empty text when the entropy source fails.
std::string random_id();
// Counting is on in the settings, the service has an address and the policy allows it.
bool wanted(const settings::Settings& s);

// One change of the listening timer.
struct Change {
  enum class Kind : std::uint8_t { Stop, Keep, Start };
  Kind kind = Kind::Stop;
  std::string pair;  // Start only
  static Change stop() { return {}; }
  static Change keep() { return {Kind::Keep, {}}; }
  static Change start(std::string pair) { return {Kind::Start, std::move(pair)}; }
};

// The counters of one process; the application keeps one (`counter()`), tests make theirs.
class Counter {
 public:
  explicit Counter(const base::Clock& clock = base::real_clock());
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // Once: keeps the folder, follows the settings and starts "usage-counts".
  void install(const std::filesystem::path& folder,
               std::function<settings::Settings()> current_settings);
  // Keeps the folder without the sending thread (for tests).
  void use_folder(const std::filesystem::path& folder);
  void set(bool on);
  bool on() const { return on_.load(); }
  void noted(const base::Json& event);
  void flush(const Change& change);
  void crashed();
  void send_waiting();

  std::uint64_t today() const;
  std::optional<std::filesystem::path> folder() const;

 private:
  struct Timed {
    std::string pair;
    base::Instant since;
  };
  // Loads, rolls and hands the record to `change`, then saves; with the file lock held.
  void change_file(const std::function<void(Kept&)>& change);

  const base::Clock& clock_;
  std::atomic<bool> on_{false};
  std::once_flag installed_;
  std::atomic<const std::filesystem::path*> folder_{nullptr};
  std::filesystem::path folder_storage_;
  std::mutex file_mu_;  // guards the record's file: one load-change-save at a time
  base::Poisonable<std::optional<Timed>> timer_;
  std::jthread thread_;
};

// The process's counters.
Counter& counter();

}  // namespace lumra::privacy::usage
