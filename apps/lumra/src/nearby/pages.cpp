#include "nearby/pages.hpp"

#include "lumra_nearby_embedded.hpp"
#include "nearby/lan/lan.hpp"

namespace lumra::nearby::pages {
namespace {

using base::OrderedJson;
using lan::escape;

std::string joined(std::initializer_list<std::string_view> files) {
  std::string out;
  for (auto f : files) {
    out += embedded_file(f);
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

}  // namespace

const std::string& viewer_js() {
  static const std::string text = joined({"page-theme.js", "viewer.js"});
  return text;
}

const std::string& confirmation_viewer_js() {
  static const std::string text = joined({"page-words.js", "confirmation-viewer.js"});
  return text;
}

const std::string& listener_js() {
  static const std::string text = joined({"page-words.js", "page-theme.js", "listener.js"});
  return text;
}

const std::string& viewer_css() {
  static const std::string text = joined({"page-base.css", "viewer.css"});
  return text;
}

const std::string& listener_css() {
  static const std::string text = joined({"page-base.css", "listener.css"});
  return text;
}

std::string_view tokens_css() { return embedded_file("tokens.css"); }
std::string_view listener_template() { return embedded_file("listener.html"); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string with_look(std::string text, const CaptionLook& look) {
  replace_all(text, "{font}", look.font);
  replace_all(text, "{spacing}", look.spacing);
  replace_all(text, "{contrast}", look.contrast);
  replace_all(text, "{theme}", look.theme);
  return text;
}

std::string fill_made(std::string text, std::string_view local, std::string_view server,
                      bool on_server) {
  replace_all(text, "{made}", escape(on_server ? server : local));
  replace_all(text, "{on_server}", on_server ? "1" : "0");
  replace_all(text, "{made_local}", escape(local));
  replace_all(text, "{made_server}", escape(server));
  return text;
}

std::string viewer_page(std::string_view secret, const Labels& labels, bool on_server) {
  std::string page = fill_made(std::string(embedded_file("viewer.html")), labels.made,
                               labels.made_server, on_server);
  replace_all(page, "{base}", "/" + std::string(secret) + "/");
  replace_all(page, "{lang}", escape(labels.lang));
  replace_all(page, "{confirmation_packs}", escape(confirmation_packs()));
  replace_all(page, "{title}", escape(labels.title));
  replace_all(page, "{waiting}", escape(labels.waiting));
  replace_all(page, "{ended}", escape(labels.ended));
  replace_all(page, "{offline}", escape(labels.offline));
  replace_all(page, "{lost}", escape(labels.lost));
  return page;
}

std::string confirmation_packs() {
  static const std::string text = [] {
    static constexpr std::pair<std::string_view, std::string_view> kPacks[] = {
        {"en", "English"},
        {"es", "Espa\u00f1ol"},
        {"ko", "\ud55c\uad6d\uc5b4"},
        {"ja", "\u65e5\u672c\u8a9e"},
        {"zh", "\u4e2d\u6587"}};
    OrderedJson list = OrderedJson::array();
    for (const auto& [lang, autonym] : kPacks) {
      auto pack = base::parse_json(embedded_file(std::string(lang) + ".json"));
      OrderedJson page_language = nullptr;
      OrderedJson words = nullptr;
      if (pack && pack->is_object()) {
        const Json& p = *pack;
        if (auto c = p.find("captions"); c != p.end() && c->is_object()) {
          if (auto w = c->find("page_language"); w != c->end() && w->is_string()) {
            page_language = w->get<std::string>();
          }
        }
        if (auto c = p.find("confirmation"); c != p.end() && c->is_object()) {
          words = OrderedJson::parse(c->dump());
        }
      }
      list.push_back(OrderedJson{{"lang", lang},
                                 {"autonym", autonym},
                                 {"page_language", page_language},
                                 {"confirmation", words}});
    }
    try {
      return list.dump();
    } catch (const std::exception&) {
      return std::string("[]");
    }
  }();
  return text;
}

}  // namespace lumra::nearby::pages
