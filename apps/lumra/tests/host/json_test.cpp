#include "host/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lumra/translate/translator/pairs.hpp"

namespace lumra::host {
namespace {

namespace core = engine::core;
namespace ev = core::event;
namespace nt = core::notice;

std::string text(const core::Event& e) { return base::dump_json(to_json(e)); }

core::Speaker spk(std::uint32_t label) { return {true, label}; }

struct Golden {
  const char* name;
  core::Event event;
  const char* json;
};

TEST(EventJson, EveryKindIsWrittenByteForByte) {
  core::Line line;
  line.id = 12;
  line.source = "Ship it Friday.";
  line.target = "금요일에 출시하세요.";
  line.language = "en";
  line.target_language = "en";  // same language: nothing to check
  line.speaker = spk(2);
  line.via = "retranslated";
  line.numbers = {"3"};
  line.unsure = {"Friday"};
  line.misses = {{"Kovet", "코벳"}};
  line.jargon = {{"SLA", "S.L.A.", std::nullopt}};
  line.nuance = core::NuanceNote{"ship it", "a push to release"};
  line.latency = 0.1f;
  line.brief = true;
  line.overlapping = true;

  core::Notes notes;
  notes.summary = core::NoteSummary{"We met.", 1, 9};
  notes.topics = {{"Budget", 1}};
  notes.decisions = {{"Approve", {2, 3}, 0}, {"Wait", {}, std::nullopt}};
  notes.actions = {{"Send the deck", "Mirel", std::nullopt, {4}, std::nullopt}};

  ev::Answer found{5, "Who sends it?", "found", "Mirel", {4, 7}, {"ignored"}, {}, std::nullopt};
  ev::Answer withheld{6, "When?", "withheld", std::nullopt, {}, {}, {"Tuesday"}, "On Tuesday."};
  ev::Answer not_said{8, "Why?", "not-said", std::nullopt, {}, {}, {}, std::nullopt};

  ev::Timing gated{12, 40, 5, ev::Gate{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};

  const Golden table[] = {
      {"partial", ev::Partial{3, "Good", "morn", {}, {"en", "ko"}},
       R"({"id":3,"kind":"partial","lang":{"source":"en","target":"ko"},"source":"Good","speaker":null,"tail":"morn"})"},
      {"draft", ev::Draft{4, "今日は", "今天", spk(1), {"ja", "zh"}, 2, "chars", 120},
       R"({"delay_ms":120,"id":4,"kind":"draft","lang":{"source":"ja","target":"zh"},"masked":2,"masked_unit":"chars","source":"今日は","speaker":1,"target":"今天"})"},
      {"draft in words", ev::Draft{4, "a", "b", {}, {"en", "es"}, 0, "", std::nullopt},
       R"({"delay_ms":null,"id":4,"kind":"draft","lang":{"source":"en","target":"es"},"masked":0,"masked_unit":"words","source":"a","speaker":null,"target":"b"})"},
      {"draft masking past 32 bits",
       ev::Draft{4, "a", "b", {}, {"en", "es"}, 5'000'000'000, "words", std::nullopt},
       R"({"delay_ms":null,"id":4,"kind":"draft","lang":{"source":"en","target":"es"},"masked":5000000000,"masked_unit":"words","source":"a","speaker":null,"target":"b"})"},
      {"line", ev::Line{line},
       R"({"brief":true,"checked":[],"error":null,"glossary":[{"expected":"코벳","name":"Kovet"}],"id":12,"jargon":[{"said":"S.L.A.","shown":null,"term":"SLA"}],"kind":"line","lang":{"source":"en","target":"en"},"latency":0.10000000149011612,"negation_flipped":false,"nuance":{"note":"a push to release","phrase":"ship it"},"numbers":["3"],"overlapping":true,"source":"Ship it Friday.","speaker":2,"target":"금요일에 출시하세요.","unsure":["Friday"],"untranslated":false,"via":"retranslated"})"},
      {"also", ev::Also{12, "es", "Envíalo el viernes.", {}, "timeout", true},
       R"({"error":"timeout","id":12,"kind":"also","lang":"es","numbers":[],"text":"Envíalo el viernes.","untranslated":true})"},
      {"discard", ev::Discard{9}, R"({"id":9,"kind":"discard"})"},
      {"heard", ev::Heard{9, 1.5, std::numeric_limits<double>::infinity(), true},
       R"({"from":1.5,"id":9,"kind":"heard","to":null})"},
      {"music", ev::Music{}, R"({"kind":"music"})"},
      {"timing", ev::Timing{12, 40, 5, std::nullopt},
       R"({"gate":null,"handed_ms":40,"id":12,"kind":"timing","queued_ms":5})"},
      {"timing through the gate", gated,
       R"({"gate":{"ran":{"other_drafts":9,"other_finals":8,"other_notes":10,"own_drafts":6,"own_finals":5,"own_notes":7},"requests":4,"sent_ms":3,"to_gate_ms":1,"waited_ms":2},"handed_ms":40,"id":12,"kind":"timing","queued_ms":5})"},
      {"notes", ev::Notes{notes},
       R"({"actions":[{"due":null,"lines":[4],"owner":"Mirel","task":"Send the deck","topic":null}],"decisions":[{"lines":[2,3],"text":"Approve","topic":0},{"lines":[],"text":"Wait","topic":null}],"kind":"notes","summary":{"first_line":1,"last_line":9,"text":"We met."},"topics":[{"line":1,"title":"Budget"}]})"},
      {"final notes", ev::FinalNotes{core::Notes{}},
       R"({"actions":[],"decisions":[],"final":true,"kind":"notes","summary":null,"topics":[]})"},
      {"notes translated", ev::NotesTranslated{"ko", "en", {{"We met.", "만났다."}}, false},
       R"({"complete":false,"from":"en","kind":"notes-translated","language":"ko","texts":[["We met.","만났다."]]})"},
      {"recall", ev::Recall{"They agreed.", 3, 5, false, {}, std::nullopt},
       R"({"first_line":3,"kind":"recall","last_line":5,"summary":"They agreed.","unsupported":null,"withheld":false,"withheld_summary":null})"},
      {"recall of silence", ev::Recall{std::nullopt, std::nullopt, std::nullopt, false, {}, {}},
       R"({"first_line":null,"kind":"recall","last_line":null,"summary":null,"unsupported":null,"withheld":false,"withheld_summary":null})"},
      {"recall withheld", ev::Recall{std::nullopt, 3, 5, true, {"Paris"}, "In Paris."},
       R"({"first_line":3,"kind":"recall","last_line":5,"summary":null,"unsupported":["Paris"],"withheld":true,"withheld_summary":"In Paris."})"},
      {"answer found", found,
       R"({"id":5,"kind":"answer","lines":[4,7],"outcome":"found","question":"Who sends it?","text":"Mirel"})"},
      {"answer withheld", withheld,
       R"({"id":6,"kind":"answer","outcome":"withheld","question":"When?","unsupported":["Tuesday"],"withheld_answer":"On Tuesday."})"},
      {"answer not said", not_said,
       R"({"id":8,"kind":"answer","outcome":"not-said","question":"Why?"})"},
      {"reply", ev::Reply{"고마워요", "Thank you", std::nullopt},
       R"({"error":null,"kind":"reply","source":"Thank you","written":"고마워요"})"},
      {"not retranslated", ev::NotRetranslated{4, "forgotten", std::nullopt},
       R"({"error":null,"id":4,"kind":"not-retranslated","why":"forgotten"})"},
      {"retranslation failed", ev::NotRetranslated{4, "failed", "server gone"},
       R"({"error":"server gone","id":4,"kind":"not-retranslated","why":"failed"})"},
      {"slide",
       ev::Slide{"ko", "en", {{"Q3 plan", std::nullopt, false}, {"Goals", "목표", true}}, false},
       R"({"complete":false,"from":"en","kind":"slide","language":"ko","lines":[["Q3 plan",null,false],["Goals","목표",true]]})"},
      {"speaker name", ev::SpeakerName{2, "Kovet", 11},
       R"({"kind":"speaker-name","line":11,"name":"Kovet","speaker":2})"},
      {"labelled", ev::Labelled{{{3, 1}, {4, 2}}, {}},
       R"({"kind":"labelled","lines":[[3,1],[4,2]],"merged":[]})"},
      {"name called", ev::NameCalled{11, "Mirel", true},
       R"({"addressed":true,"kind":"name-called","line":11,"name":"Mirel"})"},
  };
  for (const auto& g : table) EXPECT_EQ(text(g.event), g.json) << g.name;
}

TEST(EventJson, StatesByName) {
  using S = core::SessionState;
  const std::pair<S, const char*> table[] = {
      {S::loading("speech recognition"),
       R"({"kind":"state","state":"loading","what":"speech recognition"})"},
      {S::listening("USB Mic"), R"({"device":"USB Mic","kind":"state","state":"listening"})"},
      {S::waiting("no input"), R"({"kind":"state","reason":"no input","state":"waiting"})"},
      {S::permission(1, 0),
       R"({"denied":false,"kind":"state","phone":false,"source":"system","state":"permission"})"},
      {S::permission(0, 1),
       R"({"denied":true,"kind":"state","phone":false,"source":"mic","state":"permission"})"},
      {S::paused(), R"({"kind":"state","state":"paused"})"},
      {S::failed("it broke"),
       R"({"code":"engine","error":"it broke","kind":"state","state":"failed"})"},
  };
  for (const auto& [state, json] : table) EXPECT_EQ(text(core::state_event(state)), json) << json;
}

TEST(EventJson, EveryNoticeByCode) {
  using runtime::Cpu;
  using runtime::Cuda;
  using Why = nt::Unheard::Why;
  const std::pair<core::Notice, const char*> table[] = {
      {nt::AcceleratorUnavailable{Cuda{0}, Cpu{}, false, "no driver"},
       R"j({"error":"no driver","kind":"notice","notice":"accelerator-unavailable","on_cpu":true,"used":"CPU","wanted":"CUDA (GPU 0)"})j"},
      {nt::RecognitionOn{Cpu{}},
       R"({"accelerator":"CPU","kind":"notice","notice":"recognition-on"})"},
      {nt::RecognitionSlow{true},
       R"({"kind":"notice","notice":"recognition-slow","too_slow":true})"},
      {nt::RecognitionOnCpu{100, 900},
       R"({"free_mb":100,"kind":"notice","needed_mb":900,"notice":"recognition-on-cpu"})"},
      {nt::SpeakersUnavailable{"no model"},
       R"({"kind":"notice","notice":"speakers-unavailable","reason":"no model"})"},
      {nt::SeparationOff{"", true},
       R"({"error":"","kind":"notice","notice":"separation-off","slow":true})"},
      {nt::RecognitionSkipped{"busy"},
       R"({"error":"busy","kind":"notice","notice":"recognition-skipped"})"},
      {nt::RecognitionInCloud{}, R"({"kind":"notice","notice":"recognition-in-cloud"})"},
      {nt::RecognitionOnDevice{"offline"},
       R"({"kind":"notice","notice":"recognition-on-device","reason":"offline"})"},
      {nt::RecognitionReloaded{"x"},
       R"({"error":"x","kind":"notice","notice":"recognition-reloaded"})"},
      {nt::RecognizerReplaced{"y"},
       R"({"error":"y","kind":"notice","notice":"recognizer-replaced"})"},
      {nt::AudioDropped{48}, R"({"frames":48,"kind":"notice","notice":"audio-dropped"})"},
      {nt::NotesLoading{}, R"({"kind":"notice","notice":"notes-loading"})"},
      {nt::NotesReady{}, R"({"kind":"notice","notice":"notes-ready"})"},
      {nt::NotesUnavailable{"slow"},
       R"({"kind":"notice","notice":"notes-unavailable","reason":"slow"})"},
      {nt::TranslationWarming{}, R"({"kind":"notice","notice":"translation-warming"})"},
      {nt::TranslationReady{},
       R"({"backend":null,"device":null,"fallback":null,"kind":"notice","model":null,"notice":"translation-ready"})"},
      {nt::TranslationReady{
           "Metal", "cpu", "2",
           core::Fallback{"detail", true, core::Fallback::Reason::CrashedLastTime}},
       R"({"backend":"cpu","device":"Metal","fallback":{"base_model":true,"reason":"crashed-last-time"},"kind":"notice","model":"2","notice":"translation-ready"})"},
      {nt::TranslationRestarting{"crash"},
       R"({"kind":"notice","notice":"translation-restarting","reason":"crash"})"},
      {nt::TranslationRestored{}, R"({"kind":"notice","notice":"translation-restored"})"},
      {nt::TranslationUnavailable{"gone"},
       R"({"error":"gone","kind":"notice","notice":"translation-unavailable"})"},
      {nt::CloudUnavailable{"no key"},
       R"({"kind":"notice","notice":"cloud-unavailable","reason":"no key"})"},
      {nt::CloudUnreachable{}, R"({"kind":"notice","notice":"cloud-unreachable"})"},
      {nt::CloudFallback{"timeout", "504", 2500, 3},
       R"({"error":"504","fallbacks":3,"kind":"notice","notice":"cloud-fallback","took_ms":2500,"why":"timeout"})"},
      {nt::CloudRestored{}, R"({"kind":"notice","notice":"cloud-restored"})"},
      {nt::PackOn{"business"}, R"({"id":"business","kind":"notice","notice":"pack-on"})"},
      {nt::LanguageDetected{"es"},
       R"({"kind":"notice","language":"es","notice":"language-detected"})"},
      {nt::ReverseUnheard{"ko", nt::Unheard::of(Why::NotInstalled)},
       R"({"kind":"notice","language":"ko","notice":"reverse-unheard","reason":"not-installed"})"},
      {nt::ReverseUnheard{"ko", nt::Unheard::short_of(Why::NoRoom, 1200, 3500)},
       R"({"free_mb":1200,"kind":"notice","language":"ko","needed_mb":3500,"notice":"reverse-unheard","reason":"no-room"})"},
      {nt::ReverseUnheard{"ko", nt::Unheard::short_of(Why::NoCpuFiles, 0, 800)},
       R"({"free_mb":0,"kind":"notice","language":"ko","needed_mb":800,"notice":"reverse-unheard","reason":"no-cpu-files"})"},
      {nt::ReverseUnheard{"ko", nt::Unheard::of(Why::OnCpu)},
       R"({"kind":"notice","language":"ko","notice":"reverse-unheard","reason":"on-cpu"})"},
      {nt::ReverseUnheard{"ko", nt::Unheard::failed("model file is damaged")},
       R"({"error":"model file is damaged","kind":"notice","language":"ko","notice":"reverse-unheard","reason":"failed"})"},
      // A failure whose text happens to read as a reason's code is still a failure.
      {nt::ReverseUnheard{"ko", nt::Unheard::failed("on-cpu")},
       R"({"error":"on-cpu","kind":"notice","language":"ko","notice":"reverse-unheard","reason":"failed"})"},
      {nt::OtherLanguage{"fr"}, R"({"kind":"notice","language":"fr","notice":"other-language"})"},
      {nt::TranslationSpeed{1, 14},
       R"({"kind":"notice","notice":"translation-speed","tier":"delayed","tokens_per_second":14})"},
      {nt::FallingBehind{true}, R"({"drafts_off":true,"kind":"notice","notice":"falling-behind"})"},
      {nt::CaughtUp{}, R"({"kind":"notice","notice":"caught-up"})"},
      {nt::DraftsBack{}, R"({"kind":"notice","notice":"drafts-back"})"},
      {nt::AppAudio{"Zoom", false, true},
       R"({"alone":false,"app":"Zoom","denied":true,"kind":"notice","notice":"app-audio"})"},
      {nt::OwnPlayback{true}, R"({"kind":"notice","notice":"own-playback","unheard":true})"},
      {nt::NoSound{30, false},
       R"({"kind":"notice","notice":"no-sound","seconds":30,"silent":false})"},
  };
  std::set<std::size_t> seen;
  for (const auto& [n, json] : table) {
    EXPECT_EQ(text(core::notice_event(n)), json) << json;
    seen.insert(n.index());
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<core::Notice>);
}

core::Line translated(std::string source, std::string target, std::string from, std::string to) {
  core::Line l;
  l.source = std::move(source);
  l.target = std::move(target);
  l.language = std::move(from);
  l.target_language = std::move(to);
  return l;
}

TEST(EventJson, CheckedNumbersComeFromThePairsNumberGuardOnly) {
  const std::string source = "We need 30 people by March 3.";
  const std::string target = "3월 3일까지 30명이 필요합니다.";
  auto pack = translate::translator::pack("en-ko");
  ASSERT_TRUE(pack);
  auto expected = pack->checked_numbers(source, target);
  ASSERT_FALSE(expected.empty());
  auto checked = [](const core::Line& l) { return to_json(ev::Line{l})["checked"]; };

  auto l = translated(source, target, "en", "ko");
  EXPECT_EQ(checked(l), Json(expected));
  auto errored = l;
  errored.error = "timeout";
  auto untranslated = l;
  untranslated.untranslated = true;
  const core::Line none[] = {errored, untranslated, translated(source, target, "en", "en"),
                             translated(source, target, "en", "fr"),
                             translated(source, target, "fr", "ko")};
  for (const auto& l : none)
    EXPECT_EQ(checked(l), Json::array()) << l.language << l.target_language;
}

TEST(EventJson, NonFiniteNumbersAreNull) {
  auto l = translated("a", "b", "en", "ko");
  l.latency = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(to_json(ev::Line{l})["latency"].is_null());
  l.latency = -std::numeric_limits<float>::infinity();
  EXPECT_TRUE(to_json(ev::Line{l})["latency"].is_null());
  auto h = to_json(ev::Heard{1, std::nan(""), 2.25, false});
  EXPECT_TRUE(h["from"].is_null());
  EXPECT_EQ(h["to"], 2.25);
}

TEST(EventJson, TheHostsOwnBuilders) {
  EXPECT_EQ(base::dump_json(held_json()),
            R"({"connected":true,"device":"","kind":"state","state":"listening"})");
  EXPECT_EQ(
      base::dump_json(permission_json(true, false)),
      R"({"denied":false,"kind":"state","phone":false,"source":"system","state":"permission"})");

  settings::Settings s;
  s.meeting_pair = "ja-en";
  EXPECT_EQ(base::dump_json(pair_json(s)), R"({"as_heard":false,"source":"ja","target":"en"})");
  s.caption_language = "same";
  EXPECT_TRUE(pair_json(s)["as_heard"]);
  s.profile = "talk";
  EXPECT_FALSE(pair_json(s)["as_heard"]);

  Json failed = to_json(core::state_event(core::SessionState::failed("x")));
  name_recognizer(std::nullopt, failed);
  EXPECT_FALSE(failed.contains("recognizer"));
  name_recognizer("whisper", failed);
  EXPECT_EQ(failed["recognizer"], "whisper");
  for (Json other : {to_json(core::state_event(core::SessionState::loading("x"))),
                     Json{{"kind", "notice"}, {"state", "failed"}},
                     Json{{"kind", "state"}, {"state", "Failed"}}}) {
    Json before = other;
    name_recognizer("whisper", other);
    EXPECT_EQ(other, before);
  }
}

// Random events of every kind, with texts of random bytes (invalid UTF-8 included).
core::Event random_event(std::mt19937_64& rng) {
  auto u = [&](std::uint64_t limit) {
    return std::uniform_int_distribution<std::uint64_t>(0, limit)(rng);
  };
  auto str = [&] {
    std::string s(u(12), '\0');
    for (auto& c : s) c = static_cast<char>(u(255));
    return s;
  };
  auto real = [&] {
    switch (u(4)) {
      case 0:
        return std::nan("");
      case 1:
        return -std::numeric_limits<double>::infinity();
      default:
        return std::uniform_real_distribution<double>(-1e9, 1e9)(rng);
    }
  };
  auto opt = [&] { return u(1) ? std::optional<std::string>(str()) : std::nullopt; };
  switch (u(20)) {
    case 0:
      return core::state_event(core::SessionState{static_cast<core::SessionState::Kind>(u(5)),
                                                  str(), static_cast<std::uint8_t>(u(255)),
                                                  static_cast<std::uint8_t>(u(255))});
    case 1:
      return ev::Partial{u(~0ULL),
                         str(),
                         str(),
                         {u(1) == 1, static_cast<std::uint32_t>(u(9))},
                         std::vector<std::string>(u(3), str())};
    case 2:
      return ev::Draft{u(~0ULL), str(), str(), {}, {str()}, u(~0ULL), str(), u(99)};
    case 3: {
      auto l = translated(str(), str(), u(1) ? "en" : str(), u(1) ? "ko" : str());
      l.latency = static_cast<float>(real());
      l.error = opt();
      l.numbers = {str()};
      l.jargon = {{str(), opt(), opt()}};
      return ev::Line{l};
    }
    case 4:
      return ev::Also{u(9), str(), str(), {str()}, opt(), u(1) == 1};
    case 5:
      return ev::SpeakerName{static_cast<std::uint32_t>(u(9)), str(), u(9)};
    case 6:
      return ev::Labelled{{{u(9), 1}}, {{2, 3}}};
    case 7:
      return ev::Discard{u(9)};
    case 8:
      return ev::Heard{u(9), real(), real(), u(1) == 1};
    case 9:
      return ev::Music{};
    case 10:
      return ev::NameCalled{u(9), str(), true};
    case 11:
      return ev::Recall{opt(), u(9), std::nullopt, u(1) == 1, {str()}, opt()};
    case 12:
      return ev::Answer{u(9), str(), u(1) ? "found" : str(), opt(), {u(9)}, {}, {str()}, opt()};
    case 13: {
      core::Notes n;
      if (u(1)) n.summary = core::NoteSummary{str(), u(9), u(9)};
      n.actions = {{str(), opt(), opt(), {u(9)}, u(3)}};
      return ev::Notes{n};
    }
    case 14:
      return ev::FinalNotes{};
    case 15:
      return ev::NotesTranslated{str(), str(), {{str(), str()}}, true};
    case 16:
      return ev::Slide{str(), str(), {{str(), opt(), false}}, false};
    case 17:
      return ev::Reply{str(), opt(), opt()};
    case 18:
      return ev::NotRetranslated{u(9), u(1) ? "failed" : str(), opt()};
    case 19:
      return core::notice_event(core::notice::ReverseUnheard{
          str(), u(1) ? nt::Unheard::short_of(nt::Unheard::Why::NoRoom, u(9), u(9))
                      : nt::Unheard::failed(str())});
    default:
      return ev::Timing{u(9), 1, 2, u(1) ? std::optional<ev::Gate>(ev::Gate{}) : std::nullopt};
  }
}

TEST(EventJson, RandomEventsAlwaysGiveOneValidSortedObject) {
  std::mt19937_64 rng(36);
  for (int i = 0; i < 5000; ++i) {
    auto e = random_event(rng);
    Json j = to_json(e);
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j["kind"], core::kind(e));
    auto written = base::dump_json(j);
    auto back = base::parse_json_strict(written);
    ASSERT_TRUE(back) << written;
    ASSERT_EQ(base::dump_json(*back), written);
  }
}

TEST(EventJson, ALargeLineIsCopiedWhole) {
  auto l = translated(std::string(100 * 1024, 'a'), std::string(100 * 1024, 'b'), "en", "ko");
  Json j = to_json(ev::Line{l});
  EXPECT_EQ(j["source"].get_ref<const std::string&>().size(), 100u * 1024);
  EXPECT_TRUE(base::parse_json_strict(base::dump_json(j)));
}

}  // namespace
}  // namespace lumra::host
