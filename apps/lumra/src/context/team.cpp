#include "context/team.hpp"

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/folders.hpp"

namespace lumra::context::team {
namespace {

namespace fs = std::filesystem;

// Far beyond any team glossary; a larger cache file is no record.
constexpr std::size_t kLargestCache = 16u << 20;

std::optional<Team> read_cache(const fs::path& file) {
  auto bytes = base::read_regular(file, kLargestCache);
  if (!bytes) return std::nullopt;
  auto doc = base::parse_json(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto version = doc->find("version");
  const auto glossary = doc->find("glossary");
  if (version == doc->end() || glossary == doc->end() || !version->is_string() ||
      !glossary->is_string())
    return std::nullopt;
  return Team{version->get<std::string>(), glossary->get<std::string>()};
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

std::expected<TeamGlossary, privacy::ServiceClientError> fetch(
    const privacy::ServiceClient& client, const base::Json& account,
    const std::optional<std::string>& version) {
  base::Json body = account.is_object() ? account : base::Json::object();
  body["version"] = version ? base::Json(*version) : base::Json(nullptr);
  auto answer = client.post_with("/v2/glossary", body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto bad = [] {
    return std::unexpected(privacy::ServiceClientError::unexpected("no team glossary version"));
  };
  if (!answer->is_object()) return bad();
  const auto v = answer->find("version");
  if (v == answer->end() || !v->is_string()) return bad();
  TeamGlossary out{v->get<std::string>(), std::nullopt};
  if (const auto g = answer->find("glossary"); g != answer->end() && !g->is_null()) {
    if (!g->is_string()) return bad();
    out.glossary = g->get<std::string>();
  }
  return out;
}

fs::path cache_file() { return platform::config_dir() / "team-glossary.json"; }

Service::Service(fs::path cache_file, bool member) : file_(std::move(cache_file)) {
  if (member) {
    if (auto held = team_.lock()) **held = read_cache(file_);
  } else {
    remove_quietly(file_);
  }
}

std::optional<std::string> Service::team_glossary() {
  auto held = team_.lock();
  if (!held || !**held) return std::nullopt;
  return (**held)->glossary;
}

std::optional<std::string> Service::version() {
  auto held = team_.lock();
  if (!held || !**held) return std::nullopt;
  return (**held)->version;
}

void Service::set_team(std::optional<Team> record) {
  auto held = team_.lock();
  if (!held || **held == record) return;
  if (!record) {
    remove_quietly(file_);
  } else {
    base::OrderedJson doc;
    doc["version"] = record->version;
    doc["glossary"] = record->glossary;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // A failed write keeps the old file whole; the record in memory is taken either way.
    (void)base::write_file_atomic(file_, base::dump_json(doc));
  }
  **held = std::move(record);
}

void Service::sync_team(const privacy::ServiceClient* client,
                        const std::optional<base::Json>& account) {
  if (!client) return;
  if (!account) {
    set_team(std::nullopt);
    return;
  }
  auto answer = fetch(*client, *account, version());
  if (!answer) {
    const auto& e = answer.error();
    if (e.kind() == privacy::ServiceClientError::Kind::Rejected && e.detail() == "not_organization")
      set_team(std::nullopt);
    return;
  }
  if (!answer->glossary) return;
  if (!answer->version.empty() && !base::text::trim(*answer->glossary).empty()) {
    set_team(Team{std::move(answer->version), std::move(*answer->glossary)});
  } else {
    set_team(std::nullopt);
  }
}

Worker::Worker(Service& service, std::function<void()> check, std::function<void()> changed,
               std::chrono::seconds period, const base::Clock& clock)
    : thread_(base::spawn("lumra-team", "the team glossary",
                          [&service, check = std::move(check), changed = std::move(changed), period,
                           &clock](std::stop_token stop) {
                            do {
                              const auto before = service.version();
                              check();
                              if (service.version() != before) changed();
                            } while (clock.sleep_for(period, stop));
                          })) {}

}  // namespace lumra::context::team
