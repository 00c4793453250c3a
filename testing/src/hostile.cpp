#include "lumra/testing/hostile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include "lumra/testing/procstat.hpp"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// Lets the peak start again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

const char* name_of(Hostile kind) {
  switch (kind) {
    case Hostile::Fifo:
      return "a FIFO";
    case Hostile::EndlessDevice:
      return "a link to /dev/zero";
    case Hostile::Sparse:
      return "a 2 GB sparse file";
  }
  return "?";
}

void plant(Hostile kind, const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
      return;
    case Hostile::EndlessDevice:
      fs::create_symlink("/dev/zero", path);
      return;
    case Hostile::Sparse:
      std::ofstream(path).close();
      fs::resize_file(path, std::uintmax_t{2} << 30);
      return;
  }
}

Cost cost_of(const std::function<void()>& work, const std::vector<fs::path>& fifos,
             std::chrono::milliseconds limit) {
  reset_peak();
  const long before = peak_rss_kb(::getpid());
  auto done = std::async(std::launch::async, work);
  Cost cost;
  cost.ended = done.wait_for(limit) == std::future_status::ready;
  // A reader kept open lets a waiting writer go (and spares it a broken pipe); a writer
  // opened and closed lets a waiting reader go with nothing.
  std::vector<int> readers;
  if (!cost.ended)
    for (const fs::path& f : fifos) readers.push_back(::open(f.c_str(), O_RDONLY | O_NONBLOCK));
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const fs::path& f : fifos)
      if (const int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
  }
  for (int r : readers)
    if (r >= 0) ::close(r);
  done.get();
  cost.peak_rise_kb = peak_rss_kb(::getpid()) - before;
  return cost;
}

}  // namespace lumra::testing
