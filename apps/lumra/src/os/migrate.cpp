#include "os/migrate.hpp"

#include <fstream>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"
#include "settings/file.hpp"

namespace fs = std::filesystem;

namespace lumra::os::migrate {
namespace {

using base::Json;

constexpr const char* kPathSettings[] = {"models_dir",      "notes_dir",         "asr_model",
                                         "asr_fallback",    "viewing_asr_model", "translation_model",
                                         "speaker_model",   "llama_server",      "recording"};

std::string marker_name(std::string_view old_identifier) {
  return ".moved-from-" + std::string(old_identifier);
}

void write_marker(const fs::path& folder, std::string_view old_identifier) {
  std::ofstream(folder / marker_name(old_identifier), std::ios::trunc);
}

// The settings may hold the cloud API key: owner-only, written whole.
bool write_settings(const fs::path& file, const Json& object) {
  base::AtomicWriteOptions o;
  o.private_file = true;
  o.temp_suffix = "json.tmp";
  return base::write_file_atomic(file, base::dump_json(object, 2), o).has_value();
}

bool fresh(const fs::path& config_dir) {
  auto o = read_object(config_dir / "config.json");
  return !o || !o->contains("notice_accepted");
}

bool blank_value(const Json& v) {
  return v.is_null() || (v.is_string() && base::text::trim(v.get_ref<const std::string&>()).empty());
}

void merge_settings(const fs::path& old_file, const fs::path& current_file) {
  auto old_obj = read_object(old_file);
  auto cur_obj = read_object(current_file);
  if (!old_obj || !cur_obj || cur_obj->contains("notice_accepted")) return;
  for (auto it = old_obj->begin(); it != old_obj->end(); ++it) {
    auto here = cur_obj->find(it.key());
    if (here == cur_obj->end() || blank_value(*here)) (*cur_obj)[it.key()] = *it;
  }
  if (!write_settings(current_file, *cur_obj)) return;
  std::error_code ec;
  fs::remove(old_file, ec);
}

bool starts_with_path(const fs::path& p, const fs::path& prefix, fs::path& rest) {
  auto a = p.begin();
  for (const auto& piece : prefix) {
    if (a == p.end() || *a != piece) return false;
    ++a;
  }
  rest.clear();
  for (; a != p.end(); ++a) rest /= *a;
  return true;
}

}  // namespace

std::optional<Json> read_object(const fs::path& file) {
  auto text = base::read_file(file, settings::kLargestSettingsFile);
  if (!text || !base::text::is_valid_utf8(*text)) return std::nullopt;
  auto j = base::parse_json(*text);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

std::error_code copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return ec;
  fs::directory_iterator it(from, ec);
  if (ec) return ec;
  for (const auto& entry : it) {
    fs::path target = to / entry.path().filename();
    bool dir = entry.is_directory(ec);
    if (ec) return ec;
    if (dir) {
      if (auto e = copy_dir(entry.path(), target)) return e;
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec;
    }
  }
  return {};
}

void merge_dir(const fs::path& from, const fs::path& to, bool top) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  for (const auto& entry : entries) {
    fs::path target = to / entry.path().filename();
    std::error_code tec;
    bool dir = entry.is_directory(tec);
    if (tec) dir = false;
    if (!fs::exists(fs::symlink_status(target, tec))) {
      fs::rename(entry.path(), target, tec);
      if (!tec) continue;
      if (dir) {
        if (copy_dir(entry.path(), target)) fs::remove_all(target, tec);
      } else {
        fs::copy_file(entry.path(), target, tec);
      }
      continue;
    }
    if (dir && fs::is_directory(target, tec)) {
      merge_dir(entry.path(), target, false);
    } else if (top && entry.path().filename() == "config.json") {
      merge_settings(entry.path(), target);
    }
  }
  fs::remove(from, ec);  // only when it is now empty
}

std::optional<std::string> repoint(std::string_view text, const Moves& moves) {
  std::string_view t = base::text::trim(text);
  if (t.empty() || moves.empty()) return std::nullopt;
  fs::path p{std::string(t)};
  for (const auto& [old_dir, new_dir] : moves) {
    fs::path rest;
    if (starts_with_path(p, old_dir, rest)) {
      fs::path out = rest.empty() ? new_dir : new_dir / rest;
      return base::text::make_valid_utf8(out.string());
    }
  }
  return std::nullopt;
}

void repoint_settings(const fs::path& settings_file, const Moves& moves) {
  auto obj = read_object(settings_file);
  if (!obj) return;
  bool changed = false;
  for (const char* key : kPathSettings) {
    auto it = obj->find(key);
    if (it == obj->end() || !it->is_string()) continue;
    if (auto moved = repoint(it->get<std::string>(), moves)) {
      *it = *moved;
      changed = true;
    }
  }
  if (auto it = obj->find("speed_measured_for"); it != obj->end() && it->is_string()) {
    const std::string old = it->get<std::string>();
    std::string joined;
    std::size_t start = 0;
    for (;;) {
      auto bar = old.find('|', start);
      std::string part = old.substr(start, bar == std::string::npos ? bar : bar - start);
      if (!joined.empty() || start > 0) joined += '|';
      joined += repoint(part, moves).value_or(part);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (joined != old) {
      *it = joined;
      changed = true;
    }
  }
  if (changed) (void)write_settings(settings_file, *obj);
}

Moves run_in(const std::vector<fs::path>& current, const fs::path& config_dir,
             std::string_view old_identifier) {
  Moves moves;
  const bool is_fresh = fresh(config_dir);
  std::vector<fs::path> folders;
  for (const auto& c : current)
    if (!c.empty() && (folders.empty() || folders.back() != c)) folders.push_back(c);
  for (const auto& cur : folders) {
    if (!cur.has_parent_path() || cur.parent_path() == cur) continue;
    fs::path old = cur.parent_path() / std::string(old_identifier);
    std::error_code ec;
    if (old.lexically_normal() == cur.lexically_normal() || !fs::is_directory(old, ec)) continue;
    if (fs::exists(cur, ec)) {
      if (fs::exists(cur / marker_name(old_identifier), ec)) continue;
      if (is_fresh) {
        merge_dir(old, cur, true);
        moves.emplace_back(old, cur);
      }
      write_marker(cur, old_identifier);
      continue;
    }
    fs::create_directories(cur.parent_path(), ec);
    if (ec) continue;
    if (fs::exists(cur, ec)) continue;  // it appeared meanwhile
    fs::rename(old, cur, ec);
    if (ec) {
      if (copy_dir(old, cur)) {
        // Undone without a marker, so the next start tries again.
        fs::remove_all(cur, ec);
        continue;
      }
    }
    write_marker(cur, old_identifier);
    moves.emplace_back(old, cur);
  }
  if (!moves.empty()) repoint_settings(config_dir / "config.json", moves);
  return moves;
}

void run() {
  if (platform::config_file_is_named()) return;
  (void)run_in({platform::config_dir(), platform::data_dir()}, platform::config_dir());
}

}  // namespace lumra::os::migrate
