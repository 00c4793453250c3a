#include "nearby/dub.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "nearby/shared.hpp"

namespace lumra::nearby {

std::optional<Speech> DeviceVoices::render(std::string_view text, std::string_view lang) {
  if (!renderer_) return std::nullopt;
  auto speech = renderer_->render(text, lang);
  if (!speech || !*speech) return std::nullopt;
  return std::move(**speech);
}

namespace dub {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// Renders one job into a clip and hands it to the talk; false once the sharing is over.
bool speak(Voice& voice, const Job& job, const std::weak_ptr<Shared>& weak) {
  auto speech = voice.render(job.text, job.lang);
  if (!speech) return true;
  std::vector<float> samples = std::move(speech->samples);
  if (!samples.empty() && speech->rate != 0 && speech->rate != kRate) {
    samples = resample(samples, speech->rate);
  }
  auto clip = std::make_shared<const std::string>(wav(samples));
  auto shared = weak.lock();
  if (!shared || !shared->open.load()) return false;
  if (shared->talk) (void)shared->talk->add_clip(job, std::move(clip));
  return true;
}

}  // namespace

std::vector<float> resample(std::span<const float> x, std::uint32_t rate) {
  const double ratio = static_cast<double>(rate) / kRate;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(x.size()) / ratio));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double p = ratio * static_cast<double>(i);
    const auto k = static_cast<std::size_t>(p);
    const float a = x[k];
    const float b = k + 1 < x.size() ? x[k + 1] : x[k];
    out[i] = a + (b - a) * static_cast<float>(p - static_cast<double>(k));
  }
  return out;
}

std::string wav(std::span<const float> samples) {
  const std::size_t n = std::min(samples.size(), kMostSamples);
  const auto data = static_cast<std::uint32_t>(2 * n);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  put_u32(out, 36 + data);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kRate);
  put_u32(out, 2 * kRate);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::round(std::clamp(static_cast<double>(samples[i]), -1.0, 1.0) * 32767.0);
    put_u16(out, static_cast<std::uint16_t>(
                     static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0))));
  }
  return out;
}

void thin(std::deque<Job>& queue) {
  std::map<std::string, int> seen;
  std::deque<Job> kept;
  for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
    if (++seen[it->lang] < 3) kept.push_front(std::move(*it));
  }
  queue = std::move(kept);
}

base::Sender<Job> start(VoiceFactory factory, std::weak_ptr<Shared> shared, base::Crew& crew) {
  auto [sender, receiver] = base::unbounded<Job>();
  auto body = [factory = std::move(factory), shared = std::move(shared),
               receiver = std::move(receiver)](std::stop_token stop) mutable {
    std::unique_ptr<Voice> voice = factory();
    std::deque<Job> queue;
    while (!stop.stop_requested()) {
      auto first = receiver.recv_timeout(std::chrono::milliseconds(500));
      if (!first) {
        if (first.error() == base::RecvFailure::Disconnected) return;
        continue;
      }
      queue.push_back(std::move(*first));
      while (!queue.empty()) {
        while (auto more = receiver.try_recv()) queue.push_back(std::move(*more));
        thin(queue);
        Job job = std::move(queue.front());
        queue.pop_front();
        if (voice && !speak(*voice, job, shared)) return;
        if (stop.stop_requested()) return;
      }
    }
  };
  // A thread that cannot start takes its receiver with it: every later send fails.
  (void)crew.start("lumra-talk-voice", "talk voice", std::move(body));
  return std::move(sender);
}

}  // namespace dub
}  // namespace lumra::nearby
