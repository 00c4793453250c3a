// The application's entry and exit paths on the fake web-view layer, run as a child by
// the exit tests. Each start writes "start N"; the N-th start then asks to exit with the
// code given in LUMRA_PROBE_EXITS (a comma list, "restart" for the restart code). The
// shutdown's steps are written as they happen.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/exit.hpp"
#include "app/run.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "noted_features.hpp"

namespace {

using namespace lumra::app;

// Ending without destructors means this one never speaks.
struct Loud {
  ~Loud() { std::puts("destructor ran"); }
} loud;

int count_start(const std::string& file) {
  int n = 0;
  std::ifstream(file) >> n;
  std::ofstream(file) << ++n;
  return n;
}

std::vector<std::string> exits() {
  std::vector<std::string> out;
  std::stringstream all(std::getenv("LUMRA_PROBE_EXITS") ? std::getenv("LUMRA_PROBE_EXITS") : "");
  for (std::string one; std::getline(all, one, ',');) out.push_back(one);
  return out;
}

void step(const char* name) { std::printf("step %s\n", name); }

class ProbeSystem final : public System {
 public:
  Instance single_instance(Handle, const std::vector<std::string>&) override {
    return Instance::Alone;
  }
  // The last line is left in the buffer: only the exit's own flush writes it.
  void crash_end() override { std::printf("step crash record, unflushed"); }
};

class ProbeParts final : public Parts {
 public:
  explicit ProbeParts(int start) : start_(start) {}
  void nearby_stop(Handle) override { step("nearby"); }
  // Only the shutdown's steps are told.
  lumra::features::Features make_features(Handle) override {
    return test::noted_features([](const std::string& s) {
      for (const char* name : {"phones_stop", "auto_listen_halt", "my_speech_stop", "resume_quit"})
        if (s == name) step(name);
    });
  }
  void restore_ducked() override { step("audio"); }
  void drive_run(Handle h) override {
    auto all = exits();
    std::string what = start_ <= int(all.size()) ? all[std::size_t(start_ - 1)] : "0";
    int code = what == "restart" ? kRestartCode : std::atoi(what.c_str());
    h.ui->run_on_main([h, code] { h.ui->exit(code); });
  }

 private:
  int start_;
};

}  // namespace

int main(int argc, char** argv) {
  enter();
  int start = count_start(std::getenv("LUMRA_PROBE_COUNT"));
  std::printf("start %d\n", start);
  if (std::getenv("LUMRA_PROBE_PIPE")) {
    // A write to a pipe nobody reads fails and the program goes on.
    int fds[2];
    if (::pipe(fds) == 0) {
      ::close(fds[0]);
      errno = 0;
      ssize_t n = ::write(fds[1], "x", 1);
      std::printf("pipe: %zd %s\n", n, std::strerror(errno));
    }
  }
  RunOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  options.neighbours = [start](Neighbours& n) {
    n.use(std::make_shared<ProbeSystem>());
    n.use(std::make_shared<ProbeParts>(start));
  };
  options.make_ui =
      [](const AppConfig&) -> std::expected<std::unique_ptr<lumra::platform::webview::App>, Error> {
    return std::make_unique<lumra::platform::webview::FakeApp>();
  };
  run(std::move(options));
}
