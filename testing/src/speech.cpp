#include "lumra/testing/speech.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/process.hpp"

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

std::string ran(const std::vector<std::string>& argv) {
  auto r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r.out;
}

double seconds_of(const fs::path& wav) { return std::stod(ran({"soxi", "-D", wav.string()})); }

}  // namespace

Recording spoken(const fs::path& dir, const std::vector<std::string>& sentences, double lead,
                 double pause) {
  Recording out;
  out.wav = dir / "session.wav";
  std::vector<std::string> join = {"sox"};
  double at = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const fs::path raw = dir / ("said" + std::to_string(i) + ".wav");
    const fs::path voice = dir / ("voice" + std::to_string(i) + ".wav");
    const fs::path part = dir / ("part" + std::to_string(i) + ".wav");
    ran({"espeak-ng", "-v", "en-us", "-s", "160", "-w", raw.string(), sentences[i]});
    // The voice's own quiet at both ends goes, so that its end is where speech ends.
    ran({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", voice.string(), "silence", "1",
         "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"});
    const double before = i == 0 ? lead : 0;
    ran({"sox", voice.string(), part.string(), "pad", std::to_string(before),
         std::to_string(pause)});
    out.ends.push_back(at + before + seconds_of(voice));
    at += seconds_of(part);
    join.push_back(part.string());
  }
  join.push_back(out.wav.string());
  ran(join);
  return out;
}

fs::path scripted_parakeet(const fs::path& folder, const fs::path& generator, bool full_stop) {
  fs::create_directories(folder);
  const int blank = full_stop ? 6 : 5;
  nlohmann::json rows = {{{"frame", 0}, {"k", 0}, {"token", 0}, {"duration", 1}},
                         {{"frame", 1}, {"k", 1}, {"token", 1}, {"duration", 1}},
                         {{"frame", 2}, {"k", 2}, {"token", 4}, {"duration", 1}}};
  if (full_stop) rows.push_back({{"frame", 3}, {"k", 3}, {"token", 5}, {"duration", 1}});
  nlohmann::json spec = {{"out", folder.string()},
                         {"vocab", blank + 1},
                         {"blank", blank},
                         {"default", {{"token", blank}, {"duration", 1}}},
                         {"stride", 8},
                         {"rows", rows}};
  write_file(folder / "spec.json", spec.dump());
  run_python(generator, {"folder", (folder / "spec.json").string()});
  fs::remove(folder / "spec.json");
  write_file(folder / "vocab.txt", std::string("▁the 0\n▁cat 1\ns 2\n<unk> 3\n▁sat 4\n") +
                                       (full_stop ? ". 5\n<blk> 6\n" : "<blk> 5\n"));
  return folder;
}

std::string copied_in_settings(const fs::path& recogniser, const fs::path& server,
                               const fs::path& model) {
  return nlohmann::json{{"asr_model", recogniser.string()},
                        {"llama_server", server.string()},
                        {"translation_model", model.string()},
                        {"translation_in_app", false},
                        {"meeting_pair", "en-es"},
                        {"source", "mic"},
                        {"notice_accepted", 4},
                        {"adult_confirmed", true},
                        {"speakers", false}}
      .dump();
}

}  // namespace lumra::testing
