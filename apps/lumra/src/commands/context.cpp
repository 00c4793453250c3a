// The meeting's material, corrections of misheard terms, the calendar event, the user's
// glossary files, the glossary packs, term meanings and the suggested glossary terms.

#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "context/edit.hpp"
#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "context/term_suggest.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;

context::material::Material& material(Request& r) {
  return r.layer.state().meeting_material.material;
}

// {suggestions}; blocking.
Answer suggestions(Request& r) {
  const Settings settings = settings_of(r);
  return ok(Json{
      {"suggestions", context::suggest::current(notes_dir(r), settings.glossary, material(r))}});
}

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
  return suggestions(r);
}

constexpr Command kCommands[] = {
    {"material_event_clear", Kind::Sync, [](Request& r) { return ok(material(r).clear_event()); }},
    {"material_event_open", Kind::Sync,
     [](Request& r) {
       auto path = r.bind.need<std::string>("path");
       if (!r.bind) return r.bind.failure();
       auto opened = material(r).open_event(path);
       if (!opened) return fail(std::string(context::ics::code(opened.error())));
       return ok(std::move(*opened));
     }},
    {"glossary_suggestion_dismiss", Kind::Blocking,
     [](Request& r) {
       auto term = r.bind.need<std::string>("term");
       if (!r.bind) return r.bind.failure();
       material(r).dismiss_suggestion(term);
       return suggestions(r);
     }},
    {"glossary_suggestion_add", Kind::Blocking, glossary_suggestion_add},
    {"glossary_suggestions", Kind::Blocking, suggestions},
    {"material_terms", Kind::Sync, [](Request& r) { return ok(material(r).terms()); }},
    {"material_correct", Kind::Sync,
     [](Request& r) {
       auto heard = r.bind.need<std::string>("heard");
       auto term = r.bind.need<std::string>("term");
       bool keep = r.bind.need<bool>("keep");
       if (!r.bind) return r.bind.failure();
       auto writer = r.layer.writer();
       return from(material(r).correct(heard, term, keep, context::edit_through(writer)));
     }},
    {"material_clear", Kind::Sync, [](Request& r) { return ok(material(r).clear()); }},
    {"material_set", Kind::Sync,
     [](Request& r) {
       auto text = r.bind.need<std::string>("text");
       if (!r.bind) return r.bind.failure();
       return ok(material(r).set(text));
     }},
    {"glossary_file_write", Kind::Sync, glossary_file_write},
    {"glossary_file_read", Kind::Sync, glossary_file_read},
    {"glossary_open_folder", Kind::Sync, glossary_open_folder},
    {"term_meanings", Kind::Sync,
     [](Request& r) {
       auto lang = r.bind.need<std::string>("lang");
       if (!r.bind) return r.bind.failure();
       return ok(context::jargon::term_meanings(lang));
     }},
    {"glossary_packs", Kind::Sync,
     [](Request& r) {
       auto& packs = r.layer.state().session_packs;
       return ok(context::glossary::listing(
           context::glossary::dir(), [&](std::string_view id) { return packs.contains(id); }));
     }},
};

}  // namespace

std::span<const Command> context_commands() { return kCommands; }

}  // namespace lumra::commands
