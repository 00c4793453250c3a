#include "lumra/asr/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "form.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "server_fixture.hpp"

namespace lumra::asr::server {
namespace {

namespace fs = std::filesystem;
using lumra::testing::TempDir;
using lumra::testing::write_file;
using nlohmann::json;
using testing::NemoFolder;

// No child of this process is left, running or as a zombie.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

void touch(const fs::path& path, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), mode);
}

// --- the folder --------------------------------------------------------------------------

TEST(ServerFolder, ModelFile) {
  TempDir dir;
  const auto empty = model_file(dir.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "unexpected model: no .gguf file in " + dir.path().string());
  write_file(dir / "MODEL.GGUF", "");
  write_file(dir / "notes.txt", "");
  const auto upper = model_file(dir.path());
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, dir / "MODEL.GGUF");
  write_file(dir / "other.gguf", "");
  const auto either = model_file(dir.path());
  ASSERT_TRUE(either);
  EXPECT_TRUE(*either == dir / "MODEL.GGUF" || *either == dir / "other.gguf");
  const auto missing = model_file(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Read);
  EXPECT_EQ(missing.error().path(), (dir / "absent").string());
}

TEST(ServerFolder, ProgramDepthAndOrder) {
  TempDir dir;
  touch(dir / "cpu/a/b/c/d/nemo-speech");
  EXPECT_FALSE(find_exe(dir / "cpu", kProgram, 3));
  touch(dir / "cpu/a/b/c/nemo-speech");
  EXPECT_EQ(find_exe(dir / "cpu", kProgram, 3), dir / "cpu/a/b/c/nemo-speech");
  // "a" sorts first, and its whole subtree is searched before "b".
  touch(dir / "cpu/b/nemo-speech");
  EXPECT_EQ(find_exe(dir / "cpu", kProgram, 3), dir / "cpu/a/b/c/nemo-speech");
  touch(dir / "cpu/nemo-speech");
  EXPECT_EQ(find_exe(dir / "cpu", kProgram, 3), dir / "cpu/nemo-speech");
  EXPECT_FALSE(find_exe(dir / "absent", kProgram, 3));
}

TEST(ServerFolder, LinksAndFilesOthersMayWriteAreNotRun) {
  TempDir outside;
  touch(outside / "nemo-speech");
  TempDir dir;
  fs::create_directories(dir / "cpu");
  fs::create_symlink(outside / "nemo-speech", dir / "cpu/nemo-speech");
  EXPECT_FALSE(find_exe(dir / "cpu", kProgram, 3));
  fs::create_directory_symlink(outside.path(), dir / "cpu/linked");
  EXPECT_FALSE(find_exe(dir / "cpu", kProgram, 3));
  touch(dir / "cpu/open/nemo-speech", 0777);
  EXPECT_FALSE(find_exe(dir / "cpu", kProgram, 3));
  // A "cpu" folder that is itself a link leads out of the model folder.
  TempDir linked;
  write_file(linked / "model.gguf", "{}");
  fs::create_directory_symlink(outside.path(), linked / "cpu");
  const auto started = start(linked.path(), runtime::Cpu{});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            fmt::format("no nemo-speech in {} for CPU", (linked / "cpu").string()));
}

// --- request bytes -----------------------------------------------------------------------

TEST(ServerBytes, Pcm16) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.5f, 32767},   {-1.5f, -32767},
      {0.5f, 16384},   {-0.5f, -16384},
      {0.0f, 0},       {1.0f, 32767},
      {-1.0f, -32767}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e-6f, 0},      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const auto& [x, want] : cases) {
    const std::string bytes = pcm16(std::span<const float>(&x, 1));
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[0]) |
                                        static_cast<unsigned char>(bytes[1]) << 8),
              want)
        << x;
  }
}

TEST(ServerBytes, WavAndFormAsTheServerReadsThem) {
  std::vector<float> samples(320);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / 320.0f - 0.5f;
  const std::string data = wav(samples);
  EXPECT_EQ(data.size(), 684u);
  const auto read = test_server::read_wav(data);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 320u);
  EXPECT_EQ((*read)[0], -16384);
  EXPECT_EQ((*read)[160], 0);
  const std::string body = multipart_body(samples, "es-419");
  const auto form =
      test_server::read_form("multipart/form-data; boundary=" + boundary(data.size()), body);
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->response_format, "verbose_json");
  EXPECT_EQ(form->language, "es");
  EXPECT_EQ(form->samples, *read);
  EXPECT_EQ(boundary(684), "lumra-5eed5eed5eed5c41");
  EXPECT_EQ(wav({}).size(), 44u);
  EXPECT_TRUE(test_server::read_wav(wav({})));
}

TEST(ServerBytes, ReplyWords) {
  const std::pair<std::string, std::vector<Word>> good[] = {
      {R"({"text":"x"})", {}},
      {R"({"words":[]})", {}},
      {R"({"words":[{"word":"hi","start":0.5}],"other":[1,2]})", {{"hi", 0.5f, std::nullopt}}},
      {R"({"words":[{"word":"a","start":1,"confidence":null,"x":1},{"word":"b","start":2,"confidence":0.25}]})",
       {{"a", 1.0f, std::nullopt}, {"b", 2.0f, 0.25f}}},
  };
  for (const auto& [body, words] : good) {
    const auto got = parse_reply(body);
    ASSERT_TRUE(got) << body << ": " << got.error();
    EXPECT_EQ(*got, words) << body;
  }
  for (const std::string body : {R"({"words":[{"word":"a"}]})", R"({"words":[{"start":1}]})",
                                 R"({"words":{}})", R"({"words":[{"word":"a","start":"1"}]})",
                                 R"({"words":[{"word":"a","word":"b","start":1}]})",
                                 R"({"words":[{"word":"a","start":1,"confidence":"high"}]})",
                                 R"([1])", R"({"words": [)", ""}) {
    EXPECT_FALSE(parse_reply(body)) << body;
  }
}

TEST(ServerBytes, RandomBodiesIntoTheReaders) {
  std::mt19937 rng(17);
  std::vector<float> samples(400);
  for (float& s : samples) s = std::uniform_real_distribution<float>(-1, 1)(rng);
  const std::string data = wav(samples);
  const std::string type = "multipart/form-data; boundary=" + boundary(data.size());
  const std::string body = multipart_body(samples, "en");
  const std::string reply =
      R"({"words":[{"word":"a","start":0.5,"confidence":0.25},{"word":"b","start":1}]})";
  for (int round = 0; round < 4000; ++round) {
    std::string b = body, r = reply;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::string& s = round % 2 ? b : r;
      const std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          s.erase(at, 1 + rng() % 8);
          break;
        default:
          s.insert(at, 1, static_cast<char>(rng()));
          break;
      }
      if (s.empty()) s = "x";
    }
    // A form that still reads holds no more samples than its bytes allow.
    const auto form = test_server::read_form(type, b);
    if (form) {
      ASSERT_LE(form->samples.size() * 2 + 44, b.size());
    }
    const auto words = parse_reply(r);
    if (words) {
      ASSERT_LE(words->size(), 2u);
    }
  }
}

TEST(ServerBytes, CommandLineAndKey) {
  EXPECT_EQ(command_line("/m/x.gguf", 4242, -1),
            (std::vector<std::string>{"serve", "--asr-model", "/m/x.gguf", "--host", "127.0.0.1",
                                      "--port", "4242", "--no-ui", "--gpu", "-1"}));
  EXPECT_EQ(command_line("/m/x.gguf", 1, 1).back(), "1");
  const auto a = access_key(), b = access_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

TEST(ServerPort, HeldOnlyByItsOwner) {
  const int port = lumra::testing::free_port();
  EXPECT_EQ(port_held_by(::getpid(), std::uint16_t(port)), false);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(std::uint16_t(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(port_held_by(::getpid(), std::uint16_t(port)), true);
  // Another process, whose family does not hold the socket.
  {
    auto other = lumra::testing::Child::start({"/bin/sleep", "30"});
    EXPECT_EQ(port_held_by(other.pid(), std::uint16_t(port)), false);
  }
  ::close(fd);
}

// --- the real server -----------------------------------------------------------------------

TEST(ServerRun, StartsReadyAndTranscribes) {
  NemoFolder folder(json{{"ready_after_ms", 300}});
  {
    auto started = start(folder.path(), runtime::Cpu{});
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->url, fmt::format("http://127.0.0.1:{}", started->port));
    const auto began = folder.events("start");
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0]["args"].get<std::vector<std::string>>(),
              command_line(folder.path() / "model.gguf", started->port, -1));
    EXPECT_EQ(fs::path(began[0]["cwd"].get<std::string>()), folder.program().parent_path());
    EXPECT_TRUE(began[0]["stdin_null"].get<bool>());
    EXPECT_TRUE(began[0]["stdout_null"].get<bool>());
    const auto polls = folder.events("ready");
    ASSERT_GE(polls.size(), 2u);  // not ready at first
    for (const auto& p : polls) EXPECT_FALSE(p["has_auth"].get<bool>());

    std::vector<float> samples(320, 0.25f);
    samples[0] = 1.5f;
    const auto words = transcribe(*started, samples, "en-US");
    ASSERT_TRUE(words) << words.error().message();
    EXPECT_EQ(*words, (std::vector<Word>{{"en", 0.0f, 0.5f}, {"n320", 0.5f, std::nullopt}}));
    const auto empty_tag = transcribe(*started, samples, "");
    ASSERT_TRUE(empty_tag) << empty_tag.error().message();
    const auto seen = folder.events("transcribe");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["language"], "en");
    EXPECT_EQ(seen[0]["response_format"], "verbose_json");
    EXPECT_EQ(seen[0]["samples"], 320);
    EXPECT_EQ(seen[0]["first"], json::array({32767, 8192, 8192, 8192, 8192, 8192, 8192, 8192}));
    EXPECT_EQ(seen[1]["language"], "");
    EXPECT_TRUE(folder.events("bad").empty());
    EXPECT_TRUE(folder.events("unauthorised").empty());

    const pid_t pid = started->server->pid();
    started = std::unexpected(Error::plain("dropped"));
    EXPECT_EQ(::kill(pid, 0), -1);
  }
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, ARelativeFolderStarts) {
  NemoFolder folder(json{});
  {
    const fs::path relative = fs::relative(folder.path(), fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    auto started = start(relative, runtime::Cpu{});
    ASSERT_TRUE(started) << started.error().message();
    const auto began = folder.events("start");
    ASSERT_EQ(began.size(), 1u);
    const auto args = began[0]["args"].get<std::vector<std::string>>();
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[1], "--asr-model");
    EXPECT_TRUE(fs::path(args[2]).is_absolute()) << args[2];
    EXPECT_TRUE(fs::equivalent(args[2], folder.path() / "model.gguf")) << args[2];
    const auto words = transcribe(*started, std::vector<float>(320, 0.25f), "en");
    EXPECT_TRUE(words) << words.error().message();
  }
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, AnswersThatAreNotWords) {
  const std::pair<json, std::string> cases[] = {
      {{{"expect_key", "0123"}}, "recognition failed: status 401 Unauthorized"},
      {{{"status", 503}}, "recognition failed: status 503 Service Unavailable"},
      {{{"status", 299}}, "recognition failed: status 299"},
      {{{"reply", R"({"words":[{"word":"x"}]})"}},
       "recognition failed: a word without a \"start\" number"},
  };
  for (const auto& [script, message] : cases) {
    NemoFolder folder(script);
    auto started = start(folder.path(), runtime::Cpu{});
    ASSERT_TRUE(started) << started.error().message();
    const auto words = transcribe(*started, std::vector<float>(320), "en");
    ASSERT_FALSE(words) << script.dump();
    EXPECT_EQ(words.error().kind(), Error::Kind::Message);
    EXPECT_EQ(words.error().message(), message);
  }
  NemoFolder malformed(json{{"malformed", true}});
  auto started = start(malformed.path(), runtime::Cpu{});
  ASSERT_TRUE(started);
  const auto words = transcribe(*started, std::vector<float>(320), "en");
  ASSERT_FALSE(words);
  EXPECT_TRUE(words.error().message().starts_with("recognition failed: "))
      << words.error().message();
}

TEST(ServerRun, EarlyExitTellsTheLastTwentyLines) {
  {
    NemoFolder folder(json{{"stderr_lines", 25}, {"exit_at_start", 3}});
    const auto started = start(folder.path(), runtime::Cpu{});
    ASSERT_FALSE(started);
    std::string lines;
    for (int i = 6; i <= 25; ++i) lines += fmt::format("{}line {}", i > 6 ? " | " : "", i);
    EXPECT_EQ(started.error().message(),
              "the recognizer's server exited with exit status 3: " + lines);
  }
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, ItsEndJoinsTheOutputReaderThoughAnotherProcessHoldsThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  {
    auto server = Server::start(pid, fds[0]);
    ASSERT_TRUE(server) << server.error();
    // The write end stays open here, as a grandchild of the server would keep it.
    ASSERT_EQ(::write(fds[1], "one\ntwo\n", 8), 8);
    EXPECT_TRUE(
        lumra::testing::eventually([&] { return (*server)->recent_output() == "one | two"; }));
    EXPECT_EQ(lumra::testing::own_threads_named("lumra-asr-log"), 1u);
  }
  EXPECT_EQ(lumra::testing::own_threads_named("lumra-asr-log"), 0u);
  EXPECT_TRUE(no_children());
  ::close(fds[1]);
}

TEST(ServerRun, NeverReadyGivesUpAtTheLimit) {
  {
    NemoFolder folder(json{{"stderr_lines", 2}, {"never_ready", true}});
    const auto started = start(folder.path(), runtime::Cpu{}, {std::chrono::seconds(1)});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "the recognizer's server was not ready after 1 s: line 1 | line 2");
  }
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, AServerThatDiesMidRequestIsNotRestarted) {
  NemoFolder folder(json{{"die_on_request", true}});
  auto started = start(folder.path(), runtime::Cpu{});
  ASSERT_TRUE(started) << started.error().message();
  for (int i = 0; i < 2; ++i) {
    const auto words = transcribe(*started, std::vector<float>(320), "en");
    ASSERT_FALSE(words);
    EXPECT_TRUE(words.error().message().starts_with("recognition failed: "))
        << words.error().message();
  }
  EXPECT_EQ(folder.events("transcribe").size(), 1u);
}

TEST(ServerRun, SlowAnswersHitTheRequestLimit) {
  NemoFolder folder(json{{"delay_ms", 3000}});
  auto started = start(folder.path(), runtime::Cpu{});
  ASSERT_TRUE(started);
  started->agent = std::make_unique<Http>(std::chrono::milliseconds(300));
  const auto words = transcribe(*started, std::vector<float>(320), "en");
  ASSERT_FALSE(words);
  EXPECT_TRUE(words.error().message().starts_with("recognition failed: "))
      << words.error().message();
  EXPECT_NE(words.error().message().find("imed out"), std::string::npos) << words.error().message();
}

TEST(ServerRun, StartRefusals) {
  NemoFolder folder;
  const auto dml = start(folder.path(), runtime::DirectMl{});
  ASSERT_FALSE(dml);
  EXPECT_EQ(dml.error().message(), "the recognizer's runtime has no build for DirectML");
  const auto cuda = start(folder.path(), runtime::Cuda{1});
  ASSERT_FALSE(cuda);
  EXPECT_EQ(cuda.error().message(), fmt::format("no nemo-speech in {} for CUDA (GPU 1)",
                                                (folder.path() / "cuda").string()));
  ::chmod(folder.program().c_str(), 0644);
  const auto not_runnable = start(folder.path(), runtime::Cpu{});
  ASSERT_FALSE(not_runnable);
  EXPECT_EQ(not_runnable.error().message(),
            fmt::format("cannot start {}: Permission denied", folder.program().string()));
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, APortHeldByAnotherProcessFailsTheStart) {
  {
    NemoFolder folder(json{{"orphan_listener", true}});
    const auto started = start(folder.path(), runtime::Cpu{});
    ASSERT_FALSE(started);
    EXPECT_TRUE(
        started.error().message().starts_with("the recognizer's server does not hold its port "))
        << started.error().message();
    EXPECT_TRUE(folder.events("transcribe").empty());
  }
  EXPECT_TRUE(no_children());
}

TEST(ServerRun, CudaDeviceReachesTheCommandLine) {
  NemoFolder folder(json{}, "cuda");
  // This build refuses GPU sessions but the server is its own program.
  auto started = start(folder.path(), runtime::Cuda{1});
  ASSERT_TRUE(started) << started.error().message();
  const auto began = folder.events("start");
  ASSERT_EQ(began.size(), 1u);
  EXPECT_EQ(began[0]["args"].back(), "1");
}

}  // namespace
}  // namespace lumra::asr::server
