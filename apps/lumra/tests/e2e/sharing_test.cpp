// Sharing with the devices in the room: the program on a private network of the test's
// own (two network namespaces joined by a veth pair, the program on the server's side so
// that it picks that private address itself), and the phones and screens as a real
// browser engine (WebKitGTK) on the other side, opened from the QR codes the captions
// page shows, read back as a camera reads them.

#include <glib.h>

#include <cstdlib>

#include "e2e/live.hpp"
#include "lumra/testing/browser.hpp"
#include "lumra/testing/netns.hpp"

namespace lumra::e2e {
namespace {

using testing::Browser;

// The pin a link carries for a certificate: its DER's SHA-256 in unpadded base64url.
std::string pin_of(const std::string& der) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(der.data()),
                    static_cast<gssize>(der.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out(b64);
  g_free(b64);
  std::erase(out, '=');
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

// The phone's microphone hears a recording: the engine's mock microphone opens as the
// page asks, and the sound the page takes from it is the recording's, over and over, so
// the page's own capture node, resampling and uploads run on speech.
std::string microphone_playing(const fs::path& wav) {
  const std::string bytes = testing::read_file(wav);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string script = "(function () { var wav = '" + std::string(b64) + "';" + R"(
  var bytes = Uint8Array.from(atob(wav), function (c) { return c.charCodeAt(0); });
  AudioContext.prototype.createMediaStreamSource = function () {
    var context = this;
    var input = context.createGain();
    context.decodeAudioData(bytes.buffer.slice(0)).then(function (buffer) {
      var source = context.createBufferSource();
      source.buffer = buffer;
      source.loop = true;
      source.connect(input);
      source.start();
    });
    return input;
  };
})();)";
  g_free(b64);
  return script;
}

// What the captions page shows, in the words of one of the language packs.
std::string pack_word(const std::string& lang, const std::vector<std::string>& path) {
  Json j =
      Json::parse(testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "web/i18n" / (lang + ".json")),
                  nullptr, false);
  for (const std::string& key : path) j = j.is_object() ? j.value(key, Json()) : Json();
  return j.is_string() ? j.get<std::string>() : "";
}

class OnTheLan : public Live {
 protected:
  void SetUp() override {
    if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
    if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
    for (const char* tool : {"rsvg-convert", "zbarimg"})
      if (testing::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    room_.emplace();
    // The program, its looks and its players start from here, on the server's side.
    in_server_.emplace(room_->server_ns());
  }
  ~OnTheLan() override {
    devices_.clear();
    watcher_.stop();
    lumra_.stop(10s);
    in_server_.reset();
    room_.reset();
  }

  // A live session of the start window's `mode`, with the translator ready.
  void meeting(const std::string& mode = "online") {
    settle(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER));
    start_settled({});
    ASSERT_NO_FATAL_FAILURE(start_listening(mode));
    // Looks at the captions page from here on; the inspector takes one client a page.
    watcher_.stop();
    ASSERT_NO_FATAL_FAILURE(wait_for_translator());
  }

  Json captions(const std::string& expression) { return look("app/index.html", expression); }
  // Clicks what `selector` finds on the captions page once it is there, as a user would.
  bool click(const std::string& selector) {
    const std::string q = "document.querySelector(" + Json(selector).dump() + ")";
    return eventually([&] {
             return captions("!!" + q + " && (" + q + ".click(), true)") == true ||
                    !lumra_.running();
           }) &&
           lumra_.running();
  }
  // The link in the QR code of the captions page's `card`, read from its picture.
  std::string scanned(const std::string& card) {
    Json svg;
    EXPECT_TRUE(eventually([&] {
      svg = captions("(() => { const i = document.querySelector('#" + card +
                     " img.qr'); return i ? decodeURIComponent(i.getAttribute('src').slice("
                     "i.getAttribute('src').indexOf(',') + 1)) : null; })()");
      return svg.is_string() || !lumra_.running();
    })) << captions("document.getElementById('" + card + "').innerText")
        << "\n"
        << log();
    if (!svg.is_string()) return "";
    testing::write_file(dir_ / (card + ".svg"), svg.get<std::string>());
    auto png = testing::run({"rsvg-convert", "-w", "600", "-h", "600", "-o",
                             (dir_ / (card + ".png")).string(), (dir_ / (card + ".svg")).string()});
    EXPECT_TRUE(png.ok()) << png.err;
    auto read = testing::run({"zbarimg", "--quiet", "--raw", (dir_ / (card + ".png")).string()});
    EXPECT_TRUE(read.ok()) << read.err;
    std::string link = read.out;
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
    return link;
  }
  // The captions page's lines that were heard, as the page shows them now.
  std::vector<Row> heard_now() {
    Json view = captions(kCaptionsView);
    std::vector<Row> out;
    if (!view.is_string()) return out;
    Json v = Json::parse(view.get<std::string>(), nullptr, false);
    if (!v.is_object()) return out;
    for (const auto& r : v["rows"])
      if (!r[1].get<std::string>().empty())
        out.push_back({r[0].get<std::string>(), r[1].get<std::string>(), r[2].get<std::string>()});
    return out;
  }

  // A device in the room opening `link`: a browser on the client's side of the network,
  // kept there until `arrived` (its engine's network process starts on that side).
  template <class P>
  Browser& device(const Browser::Options& options, const std::string& link, P arrived,
                  const std::string& script = "") {
    testing::InNamespace client(room_->client_ns());
    devices_.push_back(std::make_unique<Browser>(options));
    Browser& b = *devices_.back();
    if (!script.empty()) b.add_script(script);
    b.open(link);
    EXPECT_TRUE(b.until_host([&] { return arrived(b); }))
        << link << "\n"
        << b.eval("document.documentElement.outerHTML").value_or("");
    return b;
  }
  // A phone opening the link of the code: its browser is shown the server's certificate,
  // which must be the one the code pins, and trusts it for the page.
  Browser& phone(const std::string& link, const std::string& script = "") {
    Browser::Options o;
    o.mock_capture = true;
    Browser& b = device(
        o, link, [](Browser& d) { return !d.refused_certificate().empty(); }, script);
    const auto k = link.find("#k=");
    EXPECT_NE(k, std::string::npos) << link;
    EXPECT_EQ(pin_of(b.refused_certificate()), link.substr(k + 3))
        << "the phone is shown another certificate than the one its code pins";
    b.trust_refused(room_->server_ip());
    b.open(link);
    EXPECT_TRUE(b.until("typeof PhoneMic === 'object' && document.readyState === 'complete'"))
        << b.eval("document.title").value_or("");
    b.eval("document.querySelector('#langs button[data-lang=\"en\"]').click()");
    return b;
  }
  // The phone rows of the captions page's phone card.
  std::vector<std::string> phone_rows() {
    Json rows = captions(
        "Array.from(document.querySelectorAll('#phones .phone-row')).map(p => p.textContent)");
    return rows.is_array() ? rows.get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  // Nearby sharing started from the captions page: the link of its code.
  std::string share_nearby() {
    EXPECT_TRUE(click("#share-tool")) << log();
    EXPECT_TRUE(click("#sharing .start")) << log();
    std::string link = scanned("sharing");
    EXPECT_TRUE(link.starts_with("http://" + room_->server_ip() + ":")) << link;
    return link;
  }
  // A nearby page shows the last heard line's translation as its current line, in the
  // meeting's target language.
  void expect_translation_on(Browser& page) {
    std::string shown;
    EXPECT_TRUE(page.until_host([&] {
      auto heard = heard_now();
      shown = page.eval(
                      "JSON.stringify({cur: document.getElementById('cur').textContent, "
                      "lang: document.getElementById('cur').getAttribute('lang')})")
                  .value_or("");
      Json s = Json::parse(shown, nullptr, false);
      return !heard.empty() && !heard.back().target.empty() && s.is_object() &&
             s["cur"] == heard.back().target && s["lang"] == "es";
    })) << shown
        << "\n"
        << log();
  }

  std::optional<testing::NetRoom> room_;
  std::optional<testing::InNamespace> in_server_;
  std::vector<std::unique_ptr<Browser>> devices_;
};

TEST_F(OnTheLan, APhoneJoinsByItsCodeSpeaksIntoTheMeetingReadsItsCaptionsAndANinthIsRefused) {
  const fs::path voice = said("phone", {"Can everyone hear me now?"});
  ASSERT_NO_FATAL_FAILURE(meeting());
  ASSERT_TRUE(click("#phones-tool")) << log();
  ASSERT_TRUE(click("#phones .start")) << log();
  const std::string link = scanned("phones");
  ASSERT_TRUE(link.starts_with("https://" + room_->server_ip() + ":")) << link;
  EXPECT_EQ(captions("document.querySelector('#phones .code-url').textContent"),
            link.substr(0, link.find('#')));

  Browser& mina = phone(link, microphone_playing(voice));
  mina.eval("document.getElementById('name').value = 'Mina'");
  mina.eval("document.getElementById('join-button').click()");
  ASSERT_TRUE(mina.until("!document.getElementById('room').hidden"))
      << mina.eval("document.getElementById('join-note').textContent").value_or("");
  ASSERT_TRUE(mina.until_host([&] {
    auto rows = phone_rows();
    return rows.size() == 1 && rows[0].starts_with("Mina");
  })) << log();

  // Hands-free: the recording goes through the phone's page into the meeting.
  mina.eval("document.getElementById('free').click()");
  std::vector<Row> heard;
  ASSERT_TRUE(mina.until_host([&] {
    heard = heard_now();
    return !heard.empty() || !lumra_.running();
  })) << "the phone is "
      << mina.eval("document.getElementById('dot').className").value_or("") << "\n"
      << log() << trace();
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_NE(heard[0].source.find("cat sat"), std::string::npos) << heard[0].source;
  // The program's line is on the phone's page, as this phone's own.
  const std::string said_here = heard[0].source;
  EXPECT_TRUE(
      mina.until("Array.from(document.querySelectorAll('#lines .line.mine')).some(l => "
                 "l.textContent.endsWith(" +
                 Json(said_here).dump() + "))"))
      << mina.eval("document.getElementById('lines').innerHTML").value_or("");
  mina.eval("document.getElementById('free').click()");

  // Seven more phones join and keep reading; the ninth is told the meeting is full.
  mina.eval(R"((function () {
    var base = document.documentElement.getAttribute('data-base');
    var tokens = [];
    window.joined = 0;
    function next(i) {
      if (i > 8) return keep(0);
      fetch(base + 'join?lang=en', {method: 'POST', body: 'Phone ' + i, cache: 'no-store'})
        .then(function (r) { return r.json(); })
        .then(function (a) { if (a.token) { tokens.push(a.token); window.joined++; } next(i + 1); });
    }
    function keep(i) {
      if (tokens.length) fetch(base + 'captions?lang=en&d=' + tokens[i % tokens.length], {cache: 'no-store'});
      setTimeout(function () { keep(i + 1); }, 1500);
    }
    next(2);
  })())");
  ASSERT_TRUE(mina.until("window.joined === 7"))
      << mina.eval("window.joined").value_or("") << log();
  ASSERT_TRUE(mina.until_host([&] { return phone_rows().size() == 8; })) << log();
  Browser& ninth = phone(link);
  ninth.eval("document.getElementById('join-button').click()");
  const std::string full = pack_word("en", {"captions", "phones", "page", "full"});
  ASSERT_FALSE(full.empty());
  EXPECT_TRUE(
      ninth.until("!document.getElementById('join-note').hidden && "
                  "document.getElementById('join-note').textContent === " +
                  Json(full).dump()))
      << ninth.eval("document.getElementById('join-note').textContent").value_or("");
  EXPECT_EQ(ninth.eval("document.getElementById('room').hidden"), "true");
  EXPECT_EQ(phone_rows().size(), 8u);
  quit();
}

// The preview meeting's "Speaker 1" and "Speaker 2" are people at the computer, heard by
// its microphone: a phone that joined only to read takes number 1, a second one number 2
// after Speaker 2 spoke, and neither finds its name on their lines, in the captions window
// or on a phone, nor any of them shown as its own.
TEST_F(OnTheLan, PhonesThatOnlyReadAreOnNoneOfTheComputersLines) {
  fs::create_directories(settings_file().parent_path());
  testing::write_file(settings_file(), R"({"profile": "meeting", "ui_language": "en"})");
  start({"PULSE_SERVER=" + pulse_.server(), "LUMRA_PREVIEW=1"});
  // The page is still coming up: a click on its tool before the tool is bound opens
  // nothing, so the tool is clicked until its card offers the start.
  ASSERT_TRUE(eventually([&] {
    return captions(R"((() => {
      const start = document.querySelector('#phones .start');
      if (start) return start.click(), true;
      const tool = document.getElementById('phones-tool');
      if (tool && document.getElementById('phones').hidden) tool.click();
      return false;
    })())") == true ||
           !lumra_.running();
  })) << log();
  const std::string link = scanned("phones");
  ASSERT_FALSE(link.empty());

  Browser& good = phone(link);
  good.eval("document.getElementById('name').value = 'Good phone'");
  good.eval("document.getElementById('join-button').click()");
  ASSERT_TRUE(good.until("!document.getElementById('room').hidden"))
      << good.eval("document.getElementById('join-note').textContent").value_or("");
  // Mallory joins from the same page and keeps reading, as a phone does.
  good.eval(R"((function () {
    var base = document.documentElement.getAttribute('data-base');
    fetch(base + 'join?lang=en', {method: 'POST', body: 'Mallory', cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (a) { window.mallory = a; keep(); });
    function keep() {
      fetch(base + 'captions?lang=en&d=' + window.mallory.token, {cache: 'no-store'})
        .then(function (r) { return r.json(); })
        .then(function (c) { if (c.lines) window.malloryLines = c.lines; });
      setTimeout(keep, 1000);
    }
  })())");
  ASSERT_TRUE(good.until("!!window.mallory && window.mallory.number === 2"))
      << good.eval("JSON.stringify(window.mallory)").value_or("");
  const std::size_t before = heard_now().size();

  // Lines of both speakers come while the two phones are in the room, unless a very busy
  // machine let the whole script play before they joined.
  std::set<std::uint64_t> scripted;
  const Json script = Json::parse(
      testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "apps/lumra/src/setup/preview_scripts.json"));
  for (const char* part : {"meeting", "trouble"})
    for (const auto& step : script[part])
      if (step["event"].is_object() && step["event"].value("kind", "") == "line")
        scripted.insert(step["event"]["id"]["n"].get<std::uint64_t>());
  const std::size_t awaited = std::max<std::size_t>(std::min(before + 3, scripted.size()), 6);
  ASSERT_TRUE(
      good.until_host([&] { return heard_now().size() >= awaited || !lumra_.running(); }, 4min))
      << log();
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_TRUE(good.until("document.querySelectorAll('#lines .line').length >= 6"));
  ASSERT_TRUE(good.until("(window.malloryLines || []).length >= 6"));

  const Json history = captions("document.getElementById('hist').innerText");
  ASSERT_TRUE(history.is_string());
  for (const char* name : {"Good phone", "Mallory"})
    EXPECT_EQ(history.get<std::string>().find(name), std::string::npos)
        << name << " in the captions window:\n"
        << history.get<std::string>();
  EXPECT_EQ(good.eval("document.querySelectorAll('#lines .line.mine').length"), "0")
      << good.eval("document.getElementById('lines').innerHTML").value_or("");
  EXPECT_EQ(good.eval("Array.from(document.querySelectorAll('#lines .line b'))"
                      ".map(b => b.textContent).join('')"),
            "")
      << "no line is credited to a phone";
  EXPECT_EQ(good.eval("JSON.stringify(window.malloryLines.filter(l => l.mine || l.who))"), "[]");
  quit();
}

TEST_F(OnTheLan, AScreenNearbyShowsTheMeetingsCaptionsInItsLanguage) {
  const fs::path words = said("words", {"We ship on Friday."});
  ASSERT_NO_FATAL_FAILURE(meeting());
  const std::string link = share_nearby();
  ASSERT_FALSE(link.empty());
  Browser& screen = device(Browser::Options(), link, [](Browser& b) {
    return b.eval(
               "document.getElementById('dot') && "
               "document.getElementById('dot').className === 'dot on'") == "true";
  });
  play(words);
  expect_translation_on(screen);
  quit();
}

TEST_F(OnTheLan, AListenerOfATalkReadsItsLanguageRaisesAHandAndHearsTheSpokenTranslation) {
  const fs::path words = said("words", {"Welcome to the talk."});
  ASSERT_NO_FATAL_FAILURE(meeting("talk"));
  const std::string link = share_nearby();
  ASSERT_FALSE(link.empty());
  Browser& listener = device(Browser::Options(), link, [](Browser& b) {
    return b.eval(
               "document.readyState === 'complete' && "
               "!!document.querySelector('#langs [data-lang=es]')") == "true";
  });
  listener.eval("document.querySelector('#langs [data-lang=es]').click()");
  ASSERT_TRUE(listener.until("document.getElementById('dot').className === 'dot on'"));
  ASSERT_TRUE(listener.until("!document.getElementById('listen').hidden"))
      << "the computer offers no Spanish voice";
  listener.eval("document.getElementById('listen').click()");
  ASSERT_TRUE(listener.until("document.getElementById('listen').className === 'on'"));
  // The server counts it as listening from a poll that says so.
  ASSERT_TRUE(listener.until(
      "performance.getEntriesByType('resource').some(e => e.name.indexOf('/captions?') > 0 && "
      "e.name.indexOf('audio=1') > 0)"));

  play(words);
  expect_translation_on(listener);

  // The line's spoken translation: the clip the page fetched, fetched once more.
  ASSERT_TRUE(listener.until(
      "performance.getEntriesByType('resource').some(e => e.name.indexOf('/audio?') > 0 && "
      "e.name.indexOf('lang=es') > 0)"))
      << log();
  listener.eval(R"((function () {
    var e = performance.getEntriesByType('resource').filter(function (e) {
      return e.name.indexOf('/audio?') > 0; })[0];
    var x = new XMLHttpRequest();
    window.clip = null;
    x.open('GET', e.name);
    x.responseType = 'arraybuffer';
    x.onload = function () {
      var b = new Uint8Array(x.response);
      window.clip = x.status + ' ' + String.fromCharCode.apply(null, b.subarray(0, 4)) + ' ' + b.length;
    };
    x.send();
  })())");
  ASSERT_TRUE(listener.until("window.clip !== null"));
  const std::string clip = listener.eval("window.clip").value_or("");
  EXPECT_TRUE(clip.starts_with("200 RIFF ")) << clip;
  // More than half a second of 16-bit sound at 16 kHz or more.
  EXPECT_GT(std::atol(clip.substr(clip.rfind(' ') + 1).c_str()), 16000) << clip;

  // A raised hand reaches the host's captions page.
  listener.eval("document.getElementById('hand').click()");
  EXPECT_TRUE(listener.until("!document.getElementById('hand-note').hidden"));
  EXPECT_TRUE(listener.until_host([&] {
    Json hands =
        captions("Array.from(document.querySelectorAll('#sharing .hand')).map(h => h.textContent)");
    return hands.is_array() && hands.size() == 1 &&
           hands[0].get<std::string>().find("Español") != std::string::npos;
  })) << log();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
