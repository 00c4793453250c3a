#include "texts.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lumra_translate_embedded.hpp"

namespace lumra::translate::translator::texts {
namespace {

using nlohmann::json;

constexpr std::string_view kKeys[] = {"en-ko", "ko-en", "ko-ja", "ko-zh", "ko-es",
                                      "en-ja", "en-zh", "en-es", "ja-en", "zh-en",
                                      "es-en", "ja-ko", "zh-ko", "es-ko"};

std::string filled(std::string form, const std::map<std::string, std::string>& slots) {
  for (const auto& [name, value] : slots) {
    const std::string mark = "\xC2\xAB" + name + "\xC2\xBB";
    for (std::size_t at = form.find(mark); at != std::string::npos;
         at = form.find(mark, at + value.size())) {
      form.replace(at, mark.size(), value);
    }
  }
  return form;
}

struct Table {
  std::deque<std::string> storage;  // stable addresses for the views
  std::map<std::string, Prompts, std::less<>> rows;
  std::map<std::string, std::string_view, std::less<>> fixed;
  std::map<std::string, std::vector<std::string_view>, std::less<>> lists;  // "list/code"

  std::string_view keep(std::string s) { return storage.emplace_back(std::move(s)); }

  Table() {
    const json prompts = json::parse(embedded_file("translator-prompts.json"));
    const json& forms = prompts.at("forms");
    const json& langs = prompts.at("languages");
    auto form = [&](const char* name) { return forms.at(name).get<std::string>(); };
    for (std::string_view key : kKeys) {
      const std::string source(key.substr(0, 2));
      const std::string target(key.substr(3, 2));
      const json& s = langs.at(source);
      const json& t = langs.at(target);
      auto at = [](const json& j, const char* name) { return j.at(name).get<std::string>(); };
      Prompts p;
      p.system = keep(prompts.at("system").at(std::string(key)).get<std::string>());
      for (const auto& strict : prompts.at("strict")) {
        for (const auto& row : strict.at("rows")) {
          if (row.get<std::string>() == key) p.strict = keep(at(strict, "text"));
        }
      }
      const bool from_english = source == "en";
      p.recap = keep(filled(form(from_english || target == "ko" ? "recap_a" : "recap_b"),
                            {{"Setting", at(s, "setting_recap")},
                             {"Source", at(s, "source")},
                             {"Target", at(t, "target")}}));
      p.notes = keep(filled(form("notes"), {{"Setting", at(s, "setting_notes")},
                                            {"Reader", at(t, "reader")},
                                            {"Source", at(s, "source")},
                                            {"Target", at(t, "target")},
                                            {"Openers", at(s, "openers")},
                                            {"TakesOn", at(s, "takes_on")},
                                            {"AskedByName", at(s, "asked_by_name")},
                                            {"AsksAnother", at(s, "asks_another")}}));
      if (from_english) {
        p.question = keep(filled(form("question_a"), {{"ReaderQ", at(t, "reader_q")},
                                                      {"Target", at(t, "target")},
                                                      {"Answer", at(t, "answer_a")}}));
        p.reply = keep(filled(form("reply_a"),
                              {{"Helped", at(t, "helped_a")}, {"Written", at(t, "written_a")}}));
      } else {
        p.question = keep(filled(form("question_b"), {{"ReaderQ", at(t, "reader_q")},
                                                      {"Source", at(s, "source")},
                                                      {"Target", at(t, "target")},
                                                      {"Answer", at(t, "answer_b")}}));
        p.reply = keep(filled(form("reply_b"), {{"Helped", at(t, "helped_b")},
                                                {"Written", at(t, "written_b")},
                                                {"Speakers", at(s, "speakers")},
                                                {"Spoken", at(s, "spoken")},
                                                {"Out", at(s, "out")}}));
      }
      rows.emplace(std::string(key), p);
    }
    const json fixed_texts = json::parse(embedded_file("translator-texts.json"));
    for (const auto& [name, value] : fixed_texts.items()) {
      fixed.emplace(name, keep(value.get<std::string>()));
    }
    const json pairs = json::parse(embedded_file("translator-pairs.json"));
    for (const auto& [list, by_code] : pairs.items()) {
      for (const auto& [code, items] : by_code.items()) {
        auto& out = lists[list + "/" + code];
        for (const auto& item : items) out.push_back(keep(item.get<std::string>()));
      }
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

const Prompts& prompts(std::string_view key) {
  static const Prompts kNone{};
  const auto& rows = table().rows;
  auto it = rows.find(key);
  return it == rows.end() ? kNone : it->second;
}

std::string_view text(std::string_view name) {
  const auto& fixed = table().fixed;
  auto it = fixed.find(name);
  return it == fixed.end() ? std::string_view() : it->second;
}

std::span<const std::string_view> phrases(std::string_view list, std::string_view code) {
  const auto& lists = table().lists;
  auto it = lists.find(std::string(list) + "/" + std::string(code));
  if (it == lists.end()) return {};
  return it->second;
}

}  // namespace lumra::translate::translator::texts
