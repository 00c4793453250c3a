#include "lumra/llama/server.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "http.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/llama/base_model.hpp"
#include "lumra/llama/plan.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Duration clamp(Duration d, Duration lo, Duration hi) { return std::clamp(d, lo, hi); }

long whole_seconds(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The child's standard error, line by line, until it closes; the pipe is always
// drained so the child never blocks on it.
void read_log(int fd, std::shared_ptr<Output> output) {
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      output->take(std::move(line));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) output->take(std::move(pending));
  ::close(fd);
  output->close();
}

[[nodiscard]] std::expected<Device, Error> device_step(const ServerConfig& config) {
  LUMRA_TRY(ran, run_program(config.program, {"--list-devices"}, {"GGML_VK_VISIBLE_DEVICES"}));
  std::string text =
      base::text::make_valid_utf8(ran->out) + "\n" + base::text::make_valid_utf8(ran->err);
  LUMRA_TRY(chosen, choose_device(*config.device, parse_devices(text)));
  return *chosen;
}

}  // namespace

// --- budget ----------------------------------------------------------------------

Budget Budget::make(Duration base, std::optional<Backend> backend) {
  if (!backend) return {base, 6 * base, base};
  if (*backend == Backend::Cpu) return {3 * base, 6 * base, 3 * base};
  return {base, 3 * base, base};
}

void Budget::answered(Duration took) {
  Duration target = clamp(3 * took, floor, ceiling);
  if (target >= current) {
    current = target;
  } else {
    current -= (current - target) / 4;
  }
}

bool Budget::more_time() {
  if (current >= ceiling) return false;
  current = std::min(2 * current, ceiling);
  return true;
}

// --- log -------------------------------------------------------------------------

std::optional<std::uint16_t> listening_port(std::string_view line) {
  auto at = line.find("listening on ");
  if (at == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kHost = "127.0.0.1:";
  auto host = line.find(kHost, at + 13);
  if (host == std::string_view::npos) return std::nullopt;
  std::size_t p = host + kHost.size();
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p, ++digits) {
    value = value * 10 + static_cast<std::uint32_t>(line[p] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void Output::take(std::string line) {
  std::lock_guard lk(mu_);
  if (!port_) {
    port_ = listening_port(line);
    auto found = backend_in(line);
    if (found && (!backend_ || *backend_ == Backend::Cpu)) backend_ = found;
  }
  if (lines_.size() == kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string Output::recent() const {
  std::lock_guard lk(mu_);
  std::string out;
  for (const auto& l : lines_) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

void Output::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  closed_cv_.notify_all();
}

bool Output::wait_closed(Duration limit) const {
  std::unique_lock lk(mu_);
  return closed_cv_.wait_for(lk, limit, [this] { return closed_; });
}

std::optional<std::uint16_t> Output::port() const {
  std::lock_guard lk(mu_);
  return port_;
}

std::optional<Backend> Output::backend() const {
  std::lock_guard lk(mu_);
  return backend_;
}

// --- start -----------------------------------------------------------------------

std::expected<std::string, Error> access_key() {
  unsigned char bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0)
    return std::unexpected(Error::server(fmt::format("no randomness: {}", std::strerror(errno))));
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::vector<std::string> server_arguments(const ServerConfig& config,
                                          const std::optional<Device>& device) {
  std::vector<std::string> args;
  if (device) args.insert(args.end(), {"--device", device->name});
  args.insert(args.end(), {"-m", config.model.string()});
  if (config.adapter) args.insert(args.end(), {"--lora", config.adapter->string()});
  args.insert(args.end(),
              {"-ngl", std::to_string(config.gpu_layers), "-t", std::to_string(config.threads),
               "-c", std::to_string(config.context), "--reasoning-budget", "0", "--cache-ram",
               "256", "--ctx-checkpoints", "4", "--host", "127.0.0.1", "--port", "0"});
  return args;
}

void ServerStopper::stop() const {
  if (process) process->kill();
  if (slot) slot->stop();
}

std::expected<std::shared_ptr<LlamaServer>, Error> LlamaServer::start_unless(
    const ServerConfig& config, const StopFlag& stop) {
  const Plan chosen = plan(config, loader(config.in_process_only));
  std::optional<Fallback> fallback;
  if (const auto* in = std::get_if<PlanInProcess>(&chosen)) {
    auto slot = load(config, in->loader, stop);
    if (slot) {
      std::shared_ptr<LlamaServer> s(new LlamaServer());
      s->program_ = config.program;
      s->first_answer_time_ = config.first_answer_time;
      s->answer_time_ = config.answer_time;
      s->slot_ = std::move(*slot);
      s->budget_ = Budget::make(config.answer_time, backend_of_build(config.program));
      return s;
    }
    if (slot.error().kind() == Error::Kind::Stopped || config.in_process_only) {
      return std::unexpected(slot.error());
    }
    fallback = Fallback::cannot_load(slot.error().message());
  } else if (std::holds_alternative<PlanRefused>(chosen)) {
    return std::unexpected(Error::server("this build cannot translate in its own process"));
  } else {
    fallback = std::get<PlanServer>(chosen).fallback;
  }

  std::optional<Device> device;
  if (config.device) {
    LUMRA_TRY(d, device_step(config));
    device = std::move(*d);
  }
  LUMRA_TRY(key, access_key());

  auto env = environment_without({"LLAMA_ARG_API_KEY_FILE", "GGML_VK_VISIBLE_DEVICES"},
                                 {"LLAMA_API_KEY=" + *key});
  LUMRA_TRY(child, spawn_server(config.program, server_arguments(config, device), env));
  auto watchdog = spawn_watchdog(child->pid);
  if (!watchdog) {
    Process(child->pid, -1, -1).kill();
    ::close(child->err);
    return std::unexpected(std::move(watchdog).error());
  }

  std::shared_ptr<LlamaServer> s(new LlamaServer());
  s->process_ = std::make_shared<Process>(child->pid, watchdog->pid, watchdog->pipe);
  try {
    s->process_->keep_thread(
        base::spawn("lumra-server-log", "the translation server's log",
                    [fd = child->err, out = s->output_](std::stop_token) { read_log(fd, out); }));
  } catch (const std::system_error&) {
    // Nobody drains the pipe: the child would block on a full one, so it goes.
    ::close(child->err);
    return std::unexpected(Error::server("cannot read the server's log"));
  }
  s->program_ = config.program;
  s->key_ = std::move(*key);
  s->device_ = std::move(device);
  s->fallback_ = std::move(fallback);
  s->first_answer_time_ = config.first_answer_time;
  s->answer_time_ = config.answer_time;
  s->adapter_loaded_ = config.adapter.has_value();
  s->budget_ = Budget::make(config.answer_time, std::nullopt);

  LUMRA_TRY(ready, s->wait_ready(config.ready_timeout, stop));
  Budget b = Budget::make(config.answer_time, s->backend());
  std::lock_guard lk(s->budget_mu_);
  s->budget_ = b;
  return s;
}

LlamaServer::~LlamaServer() = default;

std::expected<void, Error> LlamaServer::wait_ready(Duration limit, const StopFlag& stop) {
  const auto start = Clock::now();
  for (;; std::this_thread::sleep_for(100ms)) {
    if (Clock::now() - start >= limit) {
      return std::unexpected(Error::server(
          fmt::format("not ready after {} s: {}", whole_seconds(limit), recent_output())));
    }
    if (stop.load()) return std::unexpected(Error::stopped());
    if (auto status = exited()) return std::unexpected(exited_error(*status));
    if (base_.empty()) {
      auto port = output_->port();
      if (!port) continue;
      base_ = fmt::format("http://127.0.0.1:{}", *port);
    }
    auto r = http::send({base_ + "/health", {}, answer_time_, false, {}});
    if (r && r->status.code == 200) return {};
  }
}

// --- health ----------------------------------------------------------------------

std::string LlamaServer::recent_output() const { return output_->recent(); }

Error LlamaServer::exited_error(const ExitStatus& status) const {
  // The child's last words may still be in the pipe: let the reader finish them.
  output_->wait_closed(500ms);
  return Error::server(fmt::format("exited with {}: {}", status.describe(), recent_output()));
}

std::optional<ExitStatus> LlamaServer::exited() {
  if (!process_) return std::nullopt;
  return process_->exited();
}

std::expected<void, Error> LlamaServer::check() {
  if (slot_) {
    LUMRA_TRY(m, slot_->model());
    return {};
  }
  if (auto status = exited()) return std::unexpected(exited_error(*status));
  Duration timeout = clamp(budget().current, 10s, 30s);
  auto r = http::send({base_ + "/health", {}, timeout, false, {}});
  if (!r) return std::unexpected(Error::server(fmt::format("health check: {}", r.error())));
  if (r->status.code != 200) {
    return std::unexpected(Error::server(fmt::format("health check: HTTP {}", r->status.text())));
  }
  return {};
}

bool LlamaServer::ended() {
  if (slot_) return !slot_->model();
  return process_ && process_->exited().has_value();
}

std::optional<Backend> LlamaServer::backend() const {
  if (auto b = output_->backend()) return b;
  return backend_of_build(program_);
}

Budget LlamaServer::budget() const {
  std::lock_guard lk(budget_mu_);
  return budget_;
}

}  // namespace lumra::llama
