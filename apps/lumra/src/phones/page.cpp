#include "lumra_phones_embedded.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/pages.hpp"
#include "phones/server.hpp"

namespace lumra::phones {

namespace {

using nearby::lan::escape;
using nearby::pages::replace_all;

std::string_view display_name(std::string_view code) {
  if (code == "en") return "English";
  if (code == "ko") return "한국어";
  if (code == "ja") return "日本語";
  if (code == "zh") return "中文";
  if (code == "es") return "Español";
  return code;
}

std::string language_button(std::string_view code) {
  std::string c = escape(code);
  return "<button type=\"button\" data-lang=\"" + c + "\" lang=\"" + c + "\">" +
         escape(display_name(code)) + "</button>";
}

std::string packs_json(const Labels& labels) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const Labels& p : labels.packs) list.push_back(p.written());
  try {
    return list.dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

const std::string& script() {
  static const std::string kScript = [] {
    std::string out;
    for (auto f : {"page-words.js", "page-theme.js", "mic.js"}) {
      out += embedded_file(f);
      if (!out.empty() && out.back() != '\n') out += '\n';
    }
    return out;
  }();
  return kScript;
}

}  // namespace

Reply static_file(std::string_view route) {
  if (route == "mic.js") return Reply{script(), "200 OK", "text/javascript; charset=utf-8"};
  if (route == "mic.css") {
    return Reply{std::string(embedded_file("mic.css")), "200 OK", "text/css; charset=utf-8"};
  }
  if (route == "tokens.css") {
    return Reply{std::string(embedded_file("tokens.css")), "200 OK", "text/css; charset=utf-8"};
  }
  return Reply::not_found();
}

Reply page(Shared& shared, bool via_name) {
  std::pair<std::string, std::string> languages;
  if (auto room = shared.room.lock()) languages = (*room)->languages();
  const Labels& l = shared.labels;
  std::string buttons = language_button(languages.first) + language_button(languages.second);
  std::string pc = escape(shared.pc);
  std::string sends = escape(l.get("sends"));
  replace_all(sends, "{pc}", "<b>" + pc + "</b>");

  std::string text = nearby::pages::fill_made(std::string(embedded_file("mic.html")), l.get("made"),
                                              l.get("made_server"), shared.server->load());
  replace_all(text, "{base}", "/" + shared.secret + "/");
  replace_all(text, "{lang}", escape(l.lang()));
  replace_all(text, "{theme}", escape(shared.theme_text()));
  replace_all(text, "{title}", escape(l.get("title")));
  replace_all(text, "{sends}", sends);
  replace_all(text, "{warning_hidden}", via_name ? " hidden" : "");
  for (std::string_view key : {"warning", "name", "pick", "join", "hold", "on_air", "waiting",
                               "hands_free", "leave", "ended", "offline", "full", "no_mic",
                               "mic_missing", "mic_busy", "mic_failed", "you", "page_language"}) {
    replace_all(text, "{" + std::string(key) + "}", escape(l.get(key)));
  }
  replace_all(text, "{pc}", pc);
  replace_all(text, "{languages}", buttons);
  replace_all(text, "{packs}", escape(packs_json(l)));
  return Reply{std::move(text), "200 OK", "text/html; charset=utf-8"};
}

}  // namespace lumra::phones
