// The meeting's material, corrections of misheard terms, the calendar event, the user's
// glossary files, the glossary packs, term meanings and the suggested glossary terms.

#include <algorithm>

#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;

const Context& context(Request& r) { return r.layer.n().context; }

Answer glossary_file_read(Request& r) {
  auto path = r.bind.need<std::string>("path");
  if (!r.bind) return r.bind.failure();
  return from(files::glossary_read(path));
}

Answer glossary_file_write(Request& r) {
  auto path = r.bind.need<std::string>("path");
  auto data = r.bind.need<std::string>("data");
  if (!r.bind) return r.bind.failure();
  return from(files::glossary_write(path, data));
}

Answer glossary_open_folder(Request& r) {
  const Path config = platform::config_dir();
  if (config.empty()) return fail("no data folder");
  const Path folder = config / "glossaries";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return from_error(r.h.ui->open_path(folder));
}

bool has_separator(std::string_view term) {
  return term.find_first_of("|,;~()\n\r") != std::string_view::npos;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// The glossary with the term on a line of its own; none when the term is already one of
// its entries (the first field of a line, compared trimmed and without ASCII case) or
// cannot be an entry.
std::optional<std::string> glossary_with(std::string_view glossary, std::string_view term) {
  std::string t(base::text::trim(term));
  if (t.empty() || has_separator(t)) return std::nullopt;
  const std::string wanted = lower_ascii(t);
  std::string_view rest = glossary;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    std::string_view first = base::text::trim(line.substr(0, line.find('|')));
    if (lower_ascii(first) == wanted) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string out(glossary);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + t;
}

Answer glossary_suggestion_add(Request& r) {
  auto term = r.bind.need<std::string>("term");
  if (!r.bind) return r.bind.failure();
  const Settings s = settings_of(r);
  auto added = glossary_with(s.glossary, term);
  if (!added) {
    std::string_view t = base::text::trim(term);
    if (t.empty() || has_separator(t)) return fail("invalid");
  } else {
    auto done = r.layer.apply_needed(Json{{"glossary", *added}});
    if (!done) return fail(done.error());
  }
  return from(context(r).suggestions(r.h));
}

constexpr Command kCommands[] = {
    {"material_event_clear", Kind::Sync,
     [](Request& r) { return ok(context(r).material_event_clear(r.h)); }},
    {"material_event_open", Kind::Sync,
     [](Request& r) {
       auto path = r.bind.need<std::string>("path");
       if (!r.bind) return r.bind.failure();
       return from(context(r).material_event_open(r.h, std::move(path)));
     }},
    {"glossary_suggestion_dismiss", Kind::Blocking,
     [](Request& r) {
       auto term = r.bind.need<std::string>("term");
       if (!r.bind) return r.bind.failure();
       context(r).dismiss_suggestion(r.h, std::move(term));
       return from(context(r).suggestions(r.h));
     }},
    {"glossary_suggestion_add", Kind::Blocking, glossary_suggestion_add},
    {"glossary_suggestions", Kind::Blocking,
     [](Request& r) { return from(context(r).suggestions(r.h)); }},
    {"material_terms", Kind::Sync, [](Request& r) { return ok(context(r).material_view(r.h)); }},
    {"material_correct", Kind::Sync,
     [](Request& r) {
       auto heard = r.bind.need<std::string>("heard");
       auto term = r.bind.need<std::string>("term");
       bool keep = r.bind.need<bool>("keep");
       if (!r.bind) return r.bind.failure();
       return from(context(r).material_correct(r.h, std::move(heard), std::move(term), keep));
     }},
    {"material_clear", Kind::Sync, [](Request& r) { return ok(context(r).material_clear(r.h)); }},
    {"material_set", Kind::Sync,
     [](Request& r) {
       auto text = r.bind.need<std::string>("text");
       if (!r.bind) return r.bind.failure();
       return ok(context(r).material_set(r.h, std::move(text)));
     }},
    {"glossary_file_write", Kind::Sync, glossary_file_write},
    {"glossary_file_read", Kind::Sync, glossary_file_read},
    {"glossary_open_folder", Kind::Sync, glossary_open_folder},
    {"term_meanings", Kind::Sync,
     [](Request& r) {
       auto lang = r.bind.need<std::string>("lang");
       if (!r.bind) return r.bind.failure();
       return ok(context(r).term_meanings(r.h, std::move(lang)));
     }},
    {"glossary_packs", Kind::Sync, [](Request& r) { return ok(context(r).glossary_packs(r.h)); }},
};

}  // namespace

std::span<const Command> context_commands() { return kCommands; }

}  // namespace lumra::commands
