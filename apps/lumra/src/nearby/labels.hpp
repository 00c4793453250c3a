#pragma once

// The words of the listener and viewer pages, sent by the desktop page that starts
// sharing: read from the start command's JSON, completed with English defaults and cut
// to their limits once per sharing. Also the audience filter that turns a talk's
// listener languages into the engine's extra translation targets.

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/neighbours.hpp"

namespace lumra::nearby {

using base::Json;
using engine::core::PairPack;

struct Labels {
  std::string lang;
  std::map<std::string, std::string> confirmation;
  std::string autonym;
  std::string page_language;
  std::string title;
  std::string waiting;
  std::string ended;
  std::string offline;
  std::string pick;
  std::string change;
  std::string full;
  std::string original;
  std::string listen;
  std::string mute;
  std::string hand;
  std::string lower;
  std::string raised;
  std::string taken;
  std::string keep;
  std::string made;
  std::string made_server;
  std::string lost;  // contact lost (viewer page); last, so the list form keeps its order
  std::vector<Labels> packs;

  bool operator==(const Labels&) const = default;

  // The JSON form (an object by field name, or an array in field order); the text says
  // what is of the wrong type.
  [[nodiscard]] static std::expected<Labels, std::string> from_json(const Json& value);
  // Every word present, trimmed and cut; a bad language code becomes "en"; at most 12
  // packs of distinct languages, none with packs of its own.
  static Labels or_english(Labels labels);
};

// The English interface pack's confirmation words.
const std::map<std::string, std::string>& english_confirmation();

// The listener page's "data-packs" value, escaped for a double-quoted attribute.
std::string packs_attribute(const std::vector<Labels>& packs);

// The pair packs from the session's source to each listener language, in order, but the
// session's own target and languages the pair table has no pack for.
std::vector<PairPack> audience(const PairPack& session,
                               std::span<const std::pair<std::string, std::size_t>> languages);

}  // namespace lumra::nearby
