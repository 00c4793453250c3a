#include "setup/about.hpp"

#include <cstdlib>
#include <set>
#include <utility>

#include "lumra/base/text.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/platform/folders.hpp"
#include "setup/fetch.hpp"
#include "setup/status.hpp"
#include "setup/words.hpp"

namespace fs = std::filesystem;

namespace lumra::setup::about {

using base::Json;

namespace {

struct Row {
  const char* name;
  const char* license;
  const char* credit;
  const char* url;
};

// What the program carries inside itself.
constexpr Row kBuiltIn[] = {
    {"Pretendard", "OFL-1.1", "Kil Hyung-jin",
     "https://github.com/orioncactus/pretendard/blob/main/LICENSE"},
    {"Nunito", "OFL-1.1", "The Nunito Project Authors",
     "https://github.com/googlefonts/nunito/blob/main/OFL.txt"},
    {"Atkinson Hyperlegible", "OFL-1.1", "Braille Institute of America",
     "https://github.com/googlefonts/atkinson-hyperlegible/blob/main/OFL.txt"},
    {"OpenDyslexic", "OFL-1.1", "Abbie Gonzalez",
     "https://github.com/antijingoist/opendyslexic/blob/master/OFL.txt"},
    {"Silero VAD v5", "MIT", "Silero Team",
     "https://github.com/snakers4/silero-vad/blob/master/LICENSE"},
    {"nemo128, whisper80/128 and endpoint log-mel preprocessors (onnx-asr)", "MIT", "Ilya Stupakov",
     "https://github.com/istupakov/onnx-asr/blob/main/LICENSE"},
    {"ONNX Runtime", "MIT", "Microsoft",
     "https://github.com/microsoft/onnxruntime/blob/main/LICENSE"},
    {"libqrencode", "LGPL-2.1-or-later", "Kentaro Fukuchi",
     "https://github.com/fukuchi/libqrencode/blob/master/COPYING"},
    {"WebKitGTK", "LGPL-2.1-or-later AND BSD-2-Clause", "The WebKitGTK Project",
     "https://webkitgtk.org/licenses/"},
};

void remove_path(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec)))
    fs::remove_all(p, ec);
  else
    fs::remove(p, ec);
}

// Whether `inner` lies at or below `outer` (lexically, after making both absolute).
bool within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner, ec), ec).lexically_normal();
  const fs::path b = fs::weakly_canonical(fs::absolute(outer, ec), ec).lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a final "/" of the outer path
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Removes a folder with everything in it, except `keep` and what leads to it.
void remove_all_but(const fs::path& folder, const std::optional<fs::path>& keep) {
  if (!keep || !within(*keep, folder)) return remove_path(folder);
  if (within(folder, *keep)) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (within(*keep, p))
      remove_all_but(p, keep);
    else
      remove_path(p);
  }
}

}  // namespace

Json licenses(const Manifest& catalogue) {
  Json rows = Json::array();
  for (const Row& r : kBuiltIn)
    rows.push_back({{"name", r.name},
                    {"license", r.license},
                    {"credit", r.credit},
                    {"url", r.url},
                    {"bundled", true}});
  std::set<std::pair<std::string, std::string>> seen;
  const std::string here = platform::facts().platform_arch;
  for (const Component& c : catalogue.components()) {
    if (c.phone || (c.platform && *c.platform != here)) continue;
    if (!seen.emplace(c.name, c.license).second) continue;
    rows.push_back({{"name", c.name},
                    {"license", c.license},
                    {"credit", c.credit},
                    {"url", c.license_url},
                    {"bundled", false}});
  }
  return Json{{"holder", LUMRA_MAKER_HOLDER},
              {"license", LUMRA_MAKER_LICENSE},
              {"website", LUMRA_MAKER_WEBSITE},
              {"contact", LUMRA_MAKER_CONTACT},
              {"components", std::move(rows)}};
}

void delete_models(const fs::path& models, const Manifest& catalogue) {
  std::vector<fs::path> paths;
  for (const Component& c : catalogue.components()) {
    if (!c.dir.empty()) paths.push_back(models / c.dir);
    if (c.dir.empty() || c.unpack) {
      for (const FileSpec& f : c.files) {
        paths.push_back(models / f.name);
        paths.push_back(fetch::part_path(models / f.name));
      }
    }
  }
  for (const fs::path& p : paths) remove_path(p);
  std::error_code ec;
  if (fs::is_empty(models, ec) && !ec) fs::remove(models, ec);
}

void remove_contents(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    const auto type = it->symlink_status(tec).type();
    if (tec) continue;
    if (type == fs::file_type::directory) {
      remove_contents(it->path());
      fs::remove(it->path(), tec);
    } else {
      fs::remove(it->path(), tec);
    }
  }
}

Folders standard_folders() {
  return Folders{platform::config_dir(), platform::data_dir(), platform::cache_dir(),
                 platform::data_dir()};
}

void delete_local_data(App& app, Leaving& leaving, bool models, const Folders& folders) {
  leaving.stop_sharing();
  leaving.stop_run();
  const settings::Settings s = app.settings();
  leaving.end_meeting();
  const fs::path notes = leaving.notes_dir();
  leaving.delete_subtitles(notes);
  leaving.delete_notes(notes, blank(s.notes_dir));
  const bool chosen_models = !blank(s.models_dir);
  if (models && chosen_models) delete_models(fs::path(s.models_dir));
  leaving.clear_browsing_data();
  const fs::path settings_file = leaving.settings_file();
  std::error_code ec;
  fs::remove(settings_file, ec);
  fs::remove(fs::path(settings_file.string() + ".bak"), ec);

  if (!std::getenv("LUMRA_CONFIG")) {
    if (folders.data) leaving.delete_own_voice(*folders.data);
    // The models folder in use is the user's to keep unless they asked for it to go, also
    // when it is the default one inside the data folder.
    std::optional<fs::path> keep;
    if (!models) keep = models_dir(folders.data, s, std::nullopt);
    for (const auto& folder : {folders.config, folders.data, folders.cache})
      if (folder) remove_all_but(*folder, keep);
    if (folders.local_data) {
      if (keep && within(*keep, *folders.local_data))
        remove_all_but(*folders.local_data, keep);
      else
        remove_contents(*folders.local_data);
    }
  }
  leaving.exit(0);
}

}  // namespace lumra::setup::about
