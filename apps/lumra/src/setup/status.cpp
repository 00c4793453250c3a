#include "setup/status.hpp"

#include "lumra/base/text.hpp"
#include "lumra/platform/facts.hpp"
#include "privacy/policy.hpp"
#include "settings/queries.hpp"
#include "setup/fetch.hpp"
#include "setup/words.hpp"

namespace lumra::setup {

using base::Json;

namespace {

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

bool offered(const Manifest& m, const Component& c) {
  if (c.role == Role::Server || c.role == Role::OwnVoice || c.phone) return false;
  if (c.platform && *c.platform != platform::facts().platform_arch) return false;
  if (c.id == "nemotron-korean" && !m.nemotron()) return false;
  return true;
}

}  // namespace

Path models_dir(const std::optional<Path>& data_dir, const settings::Settings& s,
                const std::optional<std::string>& dir) {
  if (dir && !blank(*dir)) return Path(*dir);
  if (!blank(s.models_dir)) return Path(s.models_dir);
  if (data_dir) return *data_dir / "models";
  return Path("models");
}

bool small_gpu(const ServerChoice& choice) {
  if (!choice.gpu) return false;
  return !choice.gpu->memory_mb || *choice.gpu->memory_mb < 12000;
}

bool korean_on_cpu(const std::optional<std::string>& build, bool small) {
  if (!build) return false;
  return *build == "cpu" || *build == "metal" || (small && build->starts_with("cuda"));
}

std::vector<const Component*> nemotron_components(const Manifest& m,
                                                  const std::optional<std::string>& build) {
  std::vector<const Component*> out;
  const Component* recognizer = m.nemotron();
  if (!recognizer) return out;
  if (const Component* cpu = m.nemotron_runtime("cpu")) out.push_back(cpu);
  if (build && build->starts_with("cuda"))
    if (const Component* cuda = m.nemotron_runtime("cuda")) out.push_back(cuda);
  out.push_back(recognizer);
  return out;
}

bool offline_and_missing(const std::vector<const Component*>& components, const Path& dir,
                         const std::vector<Path>& reuse) {
  if (components.empty() || !privacy::Policy::current().offline) return false;
  for (const Component* c : components) {
    bool found = c->locate(dir).has_value();
    for (std::size_t i = 0; !found && i < reuse.size(); ++i)
      found = c->locate(reuse[i]).has_value();
    if (!found) return true;
  }
  return false;
}

Json component_status(const Component& c, const Path& dir) {
  const auto located = c.locate(dir);
  Json files = Json::array();
  Json file_sizes = Json::array();
  for (const FileSpec& f : c.files) {
    files.push_back(f.name);
    file_sizes.push_back(f.size);
  }
  return Json{{"id", c.id},
              {"name", c.name},
              {"role", c.role_name()},
              {"standalone", c.id == "voice-ko"},
              {"build", text_or_null(c.build)},
              {"language", text_or_null(c.language)},
              {"optional", c.optional},
              {"size", c.size()},
              {"disk", c.disk_size()},
              {"ready", located.has_value()},
              {"path", located ? Json(located->string()) : Json(nullptr)},
              {"files", std::move(files)},
              // Beside the names, so that the page can show each file's progress.
              {"file_sizes", std::move(file_sizes)}};
}

std::vector<settings::Component> settings_catalogue(const Manifest& m) {
  std::vector<settings::Component> out;
  for (const Component& c : m.components()) {
    settings::Component s{c.id, std::string(role_text(c.role)), c.dir, {}, c.phone};
    for (const FileSpec& f : c.files) s.files.push_back(f.name);
    out.push_back(std::move(s));
  }
  return out;
}

Json models_answer(const Manifest& m, const settings::Settings& s, const Path& dir,
                   const ServerChoice& choice) {
  Json components = Json::array();
  for (const Component& c : m.components())
    if (offered(m, c)) components.push_back(component_status(c, dir));
  Json servers = Json::array();
  for (const Component* c : m.servers()) servers.push_back(component_status(*c, dir));
  const Component* voice_model = m.voice_model(s.voice_quality == "high");
  const auto free = fetch::available_space(dir);
  return Json{
      {"system", nullptr},
      {"dir", dir.string()},
      {"free", free ? Json(*free) : Json(nullptr)},
      {"components", std::move(components)},
      {"servers", std::move(servers)},
      {"voice_model", voice_model ? Json(voice_model->id) : Json(nullptr)},
      {"server",
       {{"build", choice.build},
        {"gpu", choice.gpu ? Json(choice.gpu->name) : Json(nullptr)},
        {"small_gpu", small_gpu(choice)}}},
      {"configured", settings::missing_models_on(s).empty()},
      {"cuda", false},
  };
}

}  // namespace lumra::setup
