#pragma once

// The test server's strict reader of a transcription request: the multipart form with
// its three parts in order and the WAV data with its canonical header. Anything else
// is refused with a reason, so tests see the bytes the client really sent.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::asr::test_server {

struct Form {
  std::string response_format;
  std::string language;
  std::vector<std::int16_t> samples;
};

inline std::uint32_t u32_at(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + std::size_t(i)]);
  return v;
}

inline std::uint16_t u16_at(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}

inline std::expected<std::vector<std::int16_t>, std::string> read_wav(std::string_view wav) {
  if (wav.size() < 44) return std::unexpected("wav shorter than its header");
  const std::uint32_t data = u32_at(wav, 40);
  if (wav.substr(0, 4) != "RIFF" || wav.substr(8, 8) != "WAVEfmt " || wav.substr(36, 4) != "data") {
    return std::unexpected("wav chunk names");
  }
  if (u32_at(wav, 4) != data + 36u) return std::unexpected("wav RIFF size");
  if (u32_at(wav, 16) != 16 || u16_at(wav, 20) != 1 || u16_at(wav, 22) != 1 ||
      u32_at(wav, 24) != 16000 || u32_at(wav, 28) != 32000 || u16_at(wav, 32) != 2 ||
      u16_at(wav, 34) != 16) {
    return std::unexpected("wav format fields");
  }
  if (data != wav.size() - 44 || data % 2 != 0) return std::unexpected("wav data size");
  std::vector<std::int16_t> out(data / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i));
  }
  return out;
}

inline std::expected<Form, std::string> read_form(std::string_view content_type,
                                                  std::string_view body) {
  constexpr std::string_view kType = "multipart/form-data; boundary=";
  if (!content_type.starts_with(kType)) return std::unexpected("content type");
  const std::string b(content_type.substr(kType.size()));
  std::size_t pos = 0;
  const auto expect = [&](std::string_view text) {
    if (body.substr(pos, text.size()) != text) return false;
    pos += text.size();
    return true;
  };
  const auto field = [&](std::string_view name, std::string& value) -> bool {
    if (!expect("--" + b + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
                "\"\r\n\r\n")) {
      return false;
    }
    const std::size_t end = body.find("\r\n", pos);
    if (end == std::string_view::npos) return false;
    value = std::string(body.substr(pos, end - pos));
    pos = end + 2;
    return true;
  };
  Form form;
  if (!field("response_format", form.response_format))
    return std::unexpected("response_format part");
  if (!field("language", form.language)) return std::unexpected("language part");
  if (!expect("--" + b +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\n")) {
    return std::unexpected("file part");
  }
  const std::string closing = "\r\n--" + b + "--\r\n";
  if (body.size() < pos + closing.size() || !body.ends_with(closing)) {
    return std::unexpected("closing line");
  }
  const std::string_view wav = body.substr(pos, body.size() - pos - closing.size());
  char want[32];
  std::snprintf(want, sizeof want, "lumra-%016llx",
                static_cast<unsigned long long>(std::uint64_t{wav.size()} ^ 0x5EED5EED5EED5EEDull));
  if (b != want) return std::unexpected("boundary does not match the wav size");
  auto samples = read_wav(wav);
  if (!samples) return std::unexpected(samples.error());
  form.samples = std::move(*samples);
  return form;
}

}  // namespace lumra::asr::test_server
