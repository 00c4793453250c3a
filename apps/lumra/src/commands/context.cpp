// The meeting's material, corrections of misheard terms, the calendar event, the user's
// glossary files, the glossary packs, term meanings and the suggested glossary terms.

#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "context/edit.hpp"
#include "context/glossary.hpp"
#include "context/term_suggest.hpp"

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

// The folder the pack listing reads.
Answer glossary_open_folder(Request& r) {
  const auto folder = context::glossary::dir();
  if (!folder) return fail("no data folder");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  return from_error(r.h.ui->open_path(*folder));
}

// Worked out from the glossary as stored, under the settings' one writer, so that a save
// made meanwhile is kept.
Answer glossary_suggestion_add(Request& r) {
  auto term = r.bind.need<std::string>("term");
  if (!r.bind) return r.bind.failure();
  auto writer = r.layer.writer();
  auto added = context::suggest::add(term, context::edit_through(writer));
  if (!added) return fail(added.error());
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
