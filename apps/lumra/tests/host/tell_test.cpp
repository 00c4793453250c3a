// What the pages are told of the engine is what the problem report, the crash record and
// usage counting were given first, on every road: a start that fails before any engine
// runs, a restart, a refused microphone, a live run's own notices and a paused meeting.

#include "host/tell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakes.hpp"
#include "host/session.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::host {
namespace {

using namespace test;
using S = core::SessionState;
namespace ev = core::event;

// Each object emitted on "engine" came after the three records of it, with nothing else
// told in between; the faults as texts.
std::vector<std::string> told_unrecorded(const Log& log) {
  std::vector<std::string> out;
  std::vector<std::string> since;  // the calls since the last object told
  for (const auto& c : log.calls()) {
    if (!c.starts_with("emit engine ")) {
      since.push_back(c);
      continue;
    }
    const std::string kind = c.substr(std::string("emit engine ").size());
    for (const char* area : {"report.recent ", "crash.noted ", "usage.noted "}) {
      if (std::find(since.begin(), since.end(), area + kind) == since.end())
        out.push_back(kind + " told without " + area);
    }
    since.clear();
  }
  return out;
}

TEST(Tell, EveryObjectThePagesAreToldWasRecordedFirst) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> drive;
    // The (kind, state or notice) told last, which the case waits for.
    std::pair<const char*, const char*> last;
  };
  const Case cases[] = {
      {"a start without models",
       [](Rig& r) {
         r.w.settings->change([](Settings& s) { s.asr_model = ""; });
         start(*r.host);
       },
       {"state", "failed"}},
      {"a start while media-file captions run",
       [](Rig& r) {
         r.w.viewing->busy = true;
         start(*r.host);
       },
       {"notice", "file-captions-busy"}},
      {"a start with a CUDA accelerator",
       [](Rig& r) {
         r.w.settings->change([](Settings& s) { s.accelerator = "cuda"; });
         start(*r.host);
         r.w.sessions->engine(0)->state(S::listening("Mic"));
       },
       {"state", "listening"}},
      {"a restart whose settings fail",
       [](Rig& r) {
         start(*r.host);
         ASSERT_TRUE(eventually([&] { return r.host->controls().has_value(); }));
         auto broken = r.w.settings->settings();
         broken.llama_server = "";
         restart_engine(*r.host, broken);
       },
       {"state", "failed"}},
      {"a refused microphone",
       [](Rig& r) {
         r.w.sessions->refuse_microphone = true;
         auto mic = config();
         mic.input.played = false;
         r.host->start_run(std::move(mic), std::nullopt, false, false, false);
       },
       {"state", "permission"}},
      {"a run's own notices and its timing",
       [](Rig& r) {
         auto c = config();
         c.speakers = core::SpeakerConfig{std::nullopt, "model.onnx", false, false};
         r.host->start_run(std::move(c),
                           WhisperRequest(std::unexpected(std::string("dub-unsupported"))), true,
                           false, false);
         auto e = r.w.sessions->engine(0);
         e->state(S::listening("Mic"));
         e->send(ev::Timing{3, 10, 2, std::nullopt});
         e->notice(core::notice::RecognitionSlow{true});
         e->send(line_event(3));
       },
       {"line", ""}},
      {"a pause while the phone holds listening",
       [](Rig& r) {
         start(*r.host);
         ASSERT_TRUE(eventually([&] { return r.host->controls().has_value(); }));
         r.host->set_held(true);
         pause_listening(*r.host, true);
       },
       {"state", "paused"}},
      {"a mode the models do not fit",
       [](Rig& r) {
         r.w.sessions->shortage = Sessions::Shortage{1200, 3400};
         auto s = r.w.settings->settings();
         (void)room_to_switch(*r.host, s, s);
       },
       {"notice", "mode-refused"}},
      {"the warm keeper", [](Rig& r) { warm_up (*r.host)(core::WarmState::Ready); }, {"warm", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed models;
    Rig r;
    r.w.viewing->screen_error = "no screen here";
    r.w.settings->set(models.settings());
    c.drive(r);
    const auto [kind, name] = c.last;
    ASSERT_TRUE(eventually([&] { return !r.w.log->engine(kind, name).empty(); }));
    r.host->stop();
    EXPECT_EQ(told_unrecorded(*r.w.log), std::vector<std::string>{});
    // The records are of the very objects told, in order.
    EXPECT_EQ(r.w.reports->recorded(), r.w.log->engine());
  }
}

}  // namespace
}  // namespace lumra::host
