#pragma once

// What my speech's tests share: a voice print, a key store whose answers the test sets, a
// missing camera.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lumra/speech/own_voice.hpp"
#include "myspeech/quiet.hpp"
#include "myspeech/session.hpp"
#include "myspeech/voice_file.hpp"

namespace lumra::myspeech::test {

// 1024 values from `base` up, in the print's own byte form.
inline speech::own_voice::VoicePrint print_of(float base) {
  const std::string_view model = speech::own_voice::kModel;
  std::vector<std::uint8_t> b;
  b.reserve(8 + model.size() + 4 * 1024);
  b.insert(b.end(), {'L', 'R', 'V', 'P', 1});
  b.push_back(static_cast<std::uint8_t>(model.size()));
  b.insert(b.end(), model.begin(), model.end());
  b.push_back(0x00);
  b.push_back(0x04);  // 1024 values
  for (int i = 0; i < 1024; ++i) {
    const auto raw = std::bit_cast<std::uint32_t>(base + static_cast<float>(i) / 1024.0f);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(raw >> (8 * k)));
  }
  return *speech::own_voice::VoicePrint::from_bytes(b);
}

// `refuse_reads` stands for a locked keyring, `refuse_writes` for one that refuses keys.
class ScriptedKeys final : public KeyStore {
 public:
  std::expected<std::optional<Bytes>, Error> read() override {
    if (refuse_reads) return std::unexpected(Error("the keyring is locked"));
    return key;
  }
  std::expected<bool, Error> add(std::span<const std::uint8_t> k) override {
    ++adds;
    if (refuse_writes) return std::unexpected(Error("refused"));
    if (key) return false;
    key = Bytes(k.begin(), k.end());
    return true;
  }
  std::expected<void, Error> remove() override {
    if (refuse_writes) return std::unexpected(Error("refused"));
    key.reset();
    return {};
  }
  std::optional<std::filesystem::path> plain_file() const override { return file; }

  std::optional<Bytes> key;
  bool refuse_reads = false;
  bool refuse_writes = false;
  int adds = 0;
  std::optional<std::filesystem::path> file;
};

class NoCamera final : public camera::Device {
 public:
  camera::Activation state(std::chrono::milliseconds) override { return {}; }
  camera::Activation activate(std::chrono::milliseconds) override { return {}; }
  std::expected<std::unique_ptr<camera::Feed>, Error> start(
      std::optional<std::string>, camera::Look, std::optional<std::vector<std::uint8_t>>) override {
    return std::unexpected(Error("missing"));
  }
};

// The camera switched off in the settings.
class CameraOff final : public Camera::Surroundings {
 public:
  bool enabled() override { return false; }
  std::optional<std::string> webcam() override { return std::nullopt; }
  camera::Look look() override { return {}; }
  std::optional<std::vector<std::uint8_t>> font() override { return std::nullopt; }
};

inline std::shared_ptr<Camera> no_camera() {
  return std::make_shared<Camera>(std::make_shared<NoCamera>(), std::make_shared<CameraOff>());
}

}  // namespace lumra::myspeech::test
