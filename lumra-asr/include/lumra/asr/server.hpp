#pragma once

// The local recogniser server of a Nemotron model folder: a child program started on a
// loopback port with a fresh access key, waited for, watched through its last error
// lines and killed when released, and asked for transcriptions over HTTP.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/base/json.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::platform::net::http {
class Agent;
}

namespace lumra::asr::server {

inline constexpr std::string_view kProgram = "nemo-speech";
inline constexpr std::string_view kKeyVariable = "NEMO_SPEECH_HTTP_API_KEY";
inline constexpr int kProgramDepth = 3;
inline constexpr std::size_t kKeptLines = 20;
inline constexpr std::chrono::seconds kReadyLimit{120};
inline constexpr std::chrono::seconds kRequestLimit{30};

// A word of the server's answers.
struct Word {
  std::string word;
  float start = 0.0f;  // seconds from the first sample sent
  std::optional<float> confidence;
  bool operator==(const Word&) const = default;
};

// A `Word` object: "word" and "start" required, "confidence" a number, null or absent.
[[nodiscard]] std::expected<Word, std::string> word_of(const base::Json& value);
// The "words" of a transcription answer; none when the member is missing.
[[nodiscard]] std::expected<std::vector<Word>, std::string> parse_reply(std::string_view body);

// The first entry of the folder, in listing order, whose extension is "gguf" in any case.
[[nodiscard]] std::expected<std::filesystem::path, Error> model_file(
    const std::filesystem::path& folder);
// The program `name` in the folder or up to `depth` levels of sub-folders below it, the
// sub-folders in path order. Symbolic links are never followed or taken, and only a
// regular file that others cannot write is.
std::optional<std::filesystem::path> find_exe(const std::filesystem::path& folder,
                                              std::string_view name, int depth);

// 32 lower-case hexadecimal digits from the system's random source.
[[nodiscard]] std::expected<std::string, Error> access_key();

// Samples as 16-bit signed little-endian integers: clamped, scaled by 32767, rounded
// half away from zero; NaN gives 0.
std::string pcm16(std::span<const float> samples);
// A canonical 44-byte header for 16 kHz mono 16-bit PCM, then `pcm16` of the samples.
std::string wav(std::span<const float> samples);
// "lumra-" and 16 hexadecimal digits made from the WAV's byte length.
std::string boundary(std::size_t wav_bytes);
// The form of a transcription request: "response_format", "language" (the primary
// subtag) and the file "audio.wav" holding `wav` of the samples, built in one buffer.
std::string multipart_body(std::span<const float> samples, std::string_view language_tag);

// The arguments after the program path.
std::vector<std::string> command_line(const std::filesystem::path& model, std::uint16_t port,
                                      std::int32_t gpu);

// True when every socket listening on the port belongs to the process or its descendants.
[[nodiscard]] std::expected<bool, std::string> port_held_by(pid_t pid, std::uint16_t port);

// The running server process and the last lines of its error output. Releasing it kills
// the process and reaps it.
class Server {
 public:
  // Takes the process and the read end of its error pipe (-1 for none). Fails when the
  // reader thread cannot be started; the process is then killed.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string> start(pid_t pid,
                                                                                 int stderr_fd);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }
  // The kept lines joined with " | ".
  std::string recent_output() const;
  // The process's end in words ("exit status 3", "signal 9 (Killed)") once it has
  // ended; nothing while it runs or when that cannot be told.
  std::optional<std::string> ended();

  // Waits up to `limit` for the reader to reach the end of the error stream.
  void drained(std::chrono::milliseconds limit) const;

  struct Output {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool closed = false;
  };

 private:
  Server(pid_t pid, std::shared_ptr<Output> output) : pid_(pid), output_(std::move(output)) {}
  pid_t pid_;
  bool reaped_ = false;
  std::shared_ptr<Output> output_;
  // Last, so that it is stopped and joined once the process is gone.
  std::jthread reader_;
};

// An HTTP client for one server: one kept connection, a whole-request limit, and
// answers of every status returned.
class Http {
 public:
  struct Answer {
    long status = 0;
    std::string body;
  };
  explicit Http(std::chrono::milliseconds limit = kRequestLimit);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  [[nodiscard]] std::expected<Answer, std::string> get(const std::string& url);
  [[nodiscard]] std::expected<Answer, std::string> post(const std::string& url,
                                                        const std::vector<std::string>& headers,
                                                        std::string_view body);

 private:
  std::unique_ptr<platform::net::http::Agent> agent_;
};

// "200 OK", "503 Service Unavailable"; the bare number for codes without a phrase.
std::string status_text(long status);

struct StartOptions {
  std::chrono::milliseconds ready_limit = kReadyLimit;
};

// A server that is ready, and what its requests need.
struct Started {
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::string key;
  std::string url;  // "http://127.0.0.1:" and the port
  std::unique_ptr<Http> agent;
};

// Starts the folder's server program for the accelerator and waits until it is ready.
[[nodiscard]] std::expected<Started, Error> start(const std::filesystem::path& folder,
                                                  const runtime::Accelerator& accelerator,
                                                  const StartOptions& options = {});

// One transcription request with the samples as WAV; the words of the answer.
[[nodiscard]] std::expected<std::vector<Word>, Error> transcribe(Started& server,
                                                                 std::span<const float> samples,
                                                                 std::string_view language_tag);

}  // namespace lumra::asr::server
