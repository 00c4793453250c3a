#pragma once

// Updates from a signed feed: the bundle names the feed and the public key that signs
// packages (LUMRA_UPDATE_ENDPOINT can replace the feed); one check runs at start when
// allowed, the settings page checks on demand, and an install replaces the program only
// once the package's signature holds, then restarts.
//
// The feed is JSON: {"version", "notes", "pub_date" (RFC 3339), "platforms": {"<platform>":
// {"url", "signature"}}}; a signature is the base64 of a minisign signature file whose
// trusted comment names the version ("version:0.1.7").

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "os/app.hpp"
#include "os/error.hpp"
#include "privacy/policy.hpp"

namespace lumra::os::update {

// The updater object of the program's bundle configuration.
base::Json bundled();

struct Update {
  std::string current;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // rendered: "2024-05-01 10:30:00 +00:00"
  std::string url;
  std::string signature;
  bool operator==(const Update&) const = default;
};

// {"current", "version", "notes", "date"}.
base::OrderedJson info(const Update& u);

struct InstallError {
  enum class Kind : std::uint8_t { Verify, Download, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::string code() const;
};

// Far beyond a feed's few keys and notes, and beyond the program's package.
inline constexpr std::size_t kLargestFeed = 1u << 20;
inline constexpr std::uint64_t kLargestPackage = std::uint64_t{512} << 20;

struct Context {
  base::Json config = bundled();
  std::function<privacy::Policy()> policy = [] { return privacy::Policy::current(); };
  std::function<void()> refresh;  // the tray menu and menu bar
  Emit emit;
  std::function<void()> restart;
  // The program file an install replaces.
  std::filesystem::path target;
  std::string ca_pem;  // empty: the system's certificates
  std::string platform;  // the feed's key for this machine
  std::string current_version;
  bool signed_versions_required = true;
  std::size_t largest_feed = kLargestFeed;
  std::uint64_t largest_package = kLargestPackage;
};

bool configured(const base::Json& config);
bool checks_at_start(const Context& ctx);
// -1, 0 or 1; nothing when either is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// A feed's text read for a platform; nothing newer than `current` gives nothing.
[[nodiscard]] std::expected<std::optional<Update>, Error> read_feed(std::string_view text,
                                                                    std::string_view platform,
                                                                    std::string_view current);

class Updates {
 public:
  explicit Updates(Context ctx);
  ~Updates();
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // The feed addresses in force, or why there are none.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> endpoints() const;
  // Blocking: asks the feed and keeps its answer as the pending update.
  [[nodiscard]] std::expected<std::optional<base::OrderedJson>, std::string> check();
  // The check at start: in the background, telling the windows of what it finds.
  void check_at_startup();
  std::optional<base::OrderedJson> update_status();
  std::optional<std::string> pending_version();
  // Blocking: downloads, verifies and installs the pending update, then restarts.
  [[nodiscard]] std::expected<void, std::string> update_install();
  // The install step alone, with the error's kind.
  [[nodiscard]] std::expected<void, InstallError> install(const Update& u);

 private:
  Context ctx_;
  base::Poisonable<std::optional<Update>> pending_;
  std::jthread startup_;
};

}  // namespace lumra::os::update
