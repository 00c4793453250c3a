// A stand-in for the local recogniser server, for tests. It takes the command line and
// environment the recogniser gives it, reads its script (JSON) from the model file it
// is handed, serves GET /ready, POST /v1/audio/transcriptions and the realtime
// WebSocket, and appends what it saw to the script's "log" file as JSON lines.
//
// Script members: log, stderr_lines, exit_at_start, ready_after_ms, never_ready,
// delay_ms, die_on_request, status, reply (raw body), malformed, expect_key,
// orphan_listener, and
// realtime: {refuse, stall, deltas, final (raw text), error (message or null), no_final,
// noise, close_after_update}.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "form.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

json g_script = json::object();
std::string g_key;
std::mutex g_log_lock;
std::chrono::steady_clock::time_point g_began;

void log(json entry) {
  if (!g_script.contains("log")) return;
  std::lock_guard lock(g_log_lock);
  std::ofstream(g_script["log"].get<std::string>(), std::ios::app) << entry.dump() << "\n";
}

bool is_dev_null(int fd) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

bool valid_key(const std::string& k) {
  if (k.size() != 32) return false;
  for (const char c : k) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "nemo-speech (test): " << why << std::endl;
  std::_Exit(64);
}

bool authorised(const http::request<http::string_body>& req) {
  const std::string key = g_script.value("expect_key", g_key);
  return req[http::field::authorization] == "Bearer " + key;
}

void realtime(tcp::socket socket, http::request<http::string_body> req) {
  const json rt = g_script.value("realtime", json::object());
  if (rt.value("refuse", false) || !authorised(req)) {
    http::response<http::string_body> res{http::status::unauthorized, req.version()};
    res.body() = "no";
    res.prepare_payload();
    log({{"event", "refused"}});
    beast::error_code ec;
    http::write(socket, res, ec);
    return;
  }
  if (rt.value("stall", false)) {
    log({{"event", "stalled"}});
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return;
  }
  websocket::stream<tcp::socket> ws(std::move(socket));
  beast::error_code ec;
  ws.accept(req, ec);
  if (ec) return;
  std::vector<std::string> deltas = rt.value("deltas", std::vector<std::string>{});
  std::size_t next_delta = 0;
  std::size_t samples = 0;
  bool updated = false;
  const auto send_text = [&](const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text), ec);
  };
  while (true) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) {
      log({{"event", "ended"}, {"samples", samples}, {"why", ec.message()}});
      return;
    }
    const std::string data = beast::buffers_to_string(buffer.data());
    if (ws.got_text()) {
      if (!updated) {
        updated = true;
        log({{"event", "session"}, {"update", data}});
        if (rt.value("close_after_update", false)) {
          ws.close(websocket::close_code::normal, ec);
          return;
        }
        continue;
      }
      log({{"event", "text"}, {"text", data}, {"samples", samples}});
      if (data == R"({"type":"input_audio_buffer.commit"})" && !rt.value("no_final", false)) {
        if (rt.contains("final")) {
          send_text(rt["final"].get<std::string>());
        } else {
          std::string joined;
          for (const auto& d : deltas) joined += d;
          send_text(json{{"type", "conversation.item.input_audio_transcription.completed"},
                         {"transcript", joined},
                         {"words",
                          {{{"word", "a"}, {"start", 0.2}, {"confidence", 0.9}},
                           {{"word", "b"}, {"start", 1.8}}}}}
                        .dump());
        }
      }
      continue;
    }
    samples += data.size() / 2;
    std::vector<int> first;
    for (std::size_t i = 0; i + 1 < data.size() && first.size() < 4; i += 2) {
      first.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(data[i]) |
                                                static_cast<unsigned char>(data[i + 1]) << 8));
    }
    log({{"event", "audio"}, {"samples", samples}, {"bytes", data.size()}, {"first", first}});
    if (rt.value("noise", false)) {
      send_text("not json");
      send_text(R"({"type":"x","type":"y"})");
      send_text(R"({"type":"session.updated"})");
      ws.binary(true);
      ws.write(asio::buffer(std::string("\x01\x02")), ec);
      ws.ping({}, ec);
    }
    if (rt.contains("error")) {
      json e = {{"type", "error"}};
      if (!rt["error"].is_null()) e["message"] = rt["error"];
      send_text(e.dump());
    } else if (next_delta < deltas.size()) {
      send_text(json{{"type", "conversation.item.input_audio_transcription.delta"},
                     {"delta", deltas[next_delta++]}}
                    .dump());
    }
  }
}

http::response<http::string_body> answer(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::content_type, "application/json");
  const auto since = std::chrono::steady_clock::now() - g_began;
  if (req.method() == http::verb::get && req.target() == "/ready") {
    const bool ready = !g_script.value("never_ready", false) &&
                       since >= std::chrono::milliseconds(g_script.value("ready_after_ms", 0));
    res.result(ready ? http::status::ok : http::status::service_unavailable);
    res.body() = ready ? "ready" : "loading";
    log({{"event", "ready"},
         {"ready", ready},
         {"has_auth", req.count(http::field::authorization) > 0}});
  } else if (req.method() == http::verb::post && req.target() == "/v1/audio/transcriptions") {
    if (!authorised(req)) {
      log({{"event", "unauthorised"}});
      res.result(http::status::unauthorized);
      res.body() = R"({"error":"bad key"})";
    } else if (auto form =
                   lumra::asr::test_server::read_form(req[http::field::content_type], req.body());
               !form) {
      log({{"event", "bad"}, {"reason", form.error()}});
      res.result(http::status::bad_request);
      res.body() = json{{"error", form.error()}}.dump();
    } else {
      std::vector<int> first(
          form->samples.begin(),
          form->samples.begin() +
              static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, form->samples.size())));
      log({{"event", "transcribe"},
           {"language", form->language},
           {"response_format", form->response_format},
           {"samples", form->samples.size()},
           {"first", first}});
      if (g_script.value("die_on_request", false)) std::_Exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(g_script.value("delay_ms", 0)));
      res.result(static_cast<http::status>(g_script.value("status", 200)));
      if (g_script.value("malformed", false)) {
        res.body() = R"({"words": [)";
      } else if (g_script.contains("reply")) {
        res.body() = g_script["reply"].get<std::string>();
      } else {
        res.body() =
            json{{"text", form->language},
                 {"words",
                  {{{"word", form->language}, {"start", 0.0}, {"confidence", 0.5}},
                   {{"word", "n" + std::to_string(form->samples.size())}, {"start", 0.5}}}}}
                .dump();
      }
    }
  } else {
    res.result(http::status::not_found);
    res.body() = "{}";
  }
  res.prepare_payload();
  return res;
}

void serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      if (req.target() != "/v1/audio/transcriptions/realtime") return;
      realtime(std::move(socket), std::move(req));
      return;
    }
    const auto res = answer(req);
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_began = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 10 || args[0] != "serve" || args[1] != "--asr-model" || args[3] != "--host" ||
      args[4] != "127.0.0.1" || args[5] != "--port" || args[7] != "--no-ui" || args[8] != "--gpu") {
    usage("unexpected command line");
  }
  const char* key = std::getenv("NEMO_SPEECH_HTTP_API_KEY");
  if (!key || !valid_key(key)) usage("no usable key in the environment");
  g_key = key;
  {
    std::ifstream in(args[2]);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) g_script = json::parse(text.str(), nullptr, false);
    if (g_script.is_discarded() || !g_script.is_object()) usage("the model file is no script");
  }
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  log({{"event", "start"},
       {"args", args},
       {"cwd", cwd},
       {"stdin_null", is_dev_null(0)},
       {"stdout_null", is_dev_null(1)}});
  for (int i = 1; i <= g_script.value("stderr_lines", 0); ++i) std::cerr << "line " << i << "\n";
  std::cerr.flush();
  if (g_script.contains("exit_at_start")) std::_Exit(g_script["exit_at_start"].get<int>());

  // Another process answers on the port: a grandchild orphaned at once, which is no
  // descendant of the server any more. It ends when the server does.
  if (g_script.value("orphan_listener", false)) {
    const pid_t server = getpid();
    if (fork() == 0) {
      if (fork() != 0) std::_Exit(0);
      std::thread([server] {
        while (kill(server, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(0);
      }).detach();
    } else {
      while (true) pause();
    }
  }

  asio::io_context io;
  beast::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(std::stoi(args[6])));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "cannot listen: " << ec.message() << std::endl;
    return 70;
  }
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread(serve, std::move(socket)).detach();
  }
}
