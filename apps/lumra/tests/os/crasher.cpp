// A small program that lives and ends in each way the crash recorder knows, for the
// tests that read what the next start finds.
//   crasher DIR start [marker]             begin, print the waiting record, crashes and peak RSS
//   crasher DIR live quit|panic|terminate|hang|restarting
//   crasher DIR report URL CA_FILE         show the crash sheet's text and send it
//   crasher DIR instance ARGS...           be the one instance, or hand over and end

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/thread.hpp"
#include "os/crash.hpp"
#include "os/instance.hpp"
#include "os/report.hpp"
#include "privacy/service.hpp"
#include "privacy/usage.hpp"

namespace crash = lumra::os::crash;
using lumra::base::Json;

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::filesystem::path dir = argv[1];
  const std::string mode = argv[2];
  if (mode == "instance") {
    namespace instance = lumra::os::instance;
    lumra::os::instance::Launch self;
    for (int i = 0; i < argc; ++i) self.args.push_back(argv[i]);
    auto one = instance::plugin(false);
    if (!one) {
      std::printf("no plugin\n");
      return 0;
    }
    std::atomic<bool> heard = false;
    auto outcome = one->start(self, [&](instance::Launch l) {
      std::printf("second: %zu args, last %s\n", l.args.size(), l.args.back().c_str());
      std::fflush(stdout);
      heard = true;
    });
    if (outcome == instance::Plugin::Outcome::HandedOver) return instance::kHandedOverStatus;
    if (outcome == instance::Plugin::Outcome::Unanswered) return 3;
    std::printf("first\n");
    std::fflush(stdout);
    for (int i = 0; i < 6000 && !heard; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return heard ? 0 : 1;
  }
  const char* version = std::getenv("CRASHER_VERSION");
  auto& usage = lumra::privacy::usage::counter();
  usage.use_folder(dir / "usage");
  usage.set(true);
  crash::install(dir, version ? version : "0.1.6");

  if (mode == "start") {
    bool waiting = crash::begin(argc > 3 && std::string(argv[3]) == "marker");
    auto record = crash::pending(dir);
    std::printf("%s\n", waiting && record ? record->to_text().c_str() : "none");
    std::printf("crashes=%u\n", lumra::privacy::usage::load(dir / "usage").crashes);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) std::printf("peak_kb=%ld\n", std::stol(line.substr(6)));
    crash::end();
    return 0;
  }
  if (mode == "report") {
    crash::begin(false);
    auto ca = lumra::base::read_file(argv[4], 1u << 20);
    lumra::privacy::service::set_options({std::chrono::milliseconds(15000), ca.value_or("")});
    ::setenv("LUMRA_SERVICE_SERVER", argv[3], 1);
    Json sheet = crash::crash_report([] {
      lumra::os::report::Facts f;
      f.version = "0.1.6";
      f.system = "Debian";
      f.arch = "x86_64";
      f.accelerator = "CPU";
      return f;
    });
    std::printf("%s\n", sheet.dump().c_str());
    auto sent = crash::crash_report_send();
    std::printf("sent=%s\n", sent ? "ok" : sent.error().c_str());
    std::printf("after=%s\n", crash::pending(dir) ? "waiting" : "gone");
    crash::end();
    return 0;
  }
  if (mode != "live" || argc < 4) return 64;
  const std::string end = argv[3];
  crash::begin(false);
  lumra::os::report::Recent recent;
  auto feed = [&](const Json& e) {
    recent.record(e);
    crash::noted(e, recent);
  };
  feed({{"kind", "state"}, {"state", "listening"}, {"device", "Anna phone"}});
  feed({{"kind", "line"}, {"source", "spoken words never kept"}});
  feed({{"kind", "notice"}, {"notice", "recognition-on-cpu"}, {"why", "(no gpu)"}});
  if (end == "quit") {
    crash::end();
    return 0;
  }
  if (end == "panic") {
    for (int i = 0; i < 2; ++i) {
      auto t = lumra::base::spawn("worker", "worker", [](std::stop_token) {
        throw lumra::base::Panic("the parser gave up");
      });
      t.join();
    }
    crash::end();
    return 0;
  }
  if (end == "terminate") throw std::runtime_error("nobody catches this");
  if (end == "restarting") {
    feed({{"kind", "notice"}, {"notice", "translation-restarting"}});
    feed({{"kind", "notice"}, {"notice", "translation-restarting"}});
    crash::end();
    return 0;
  }
  if (end == "hang") {
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  return 64;
}
