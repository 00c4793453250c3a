#include "lumra/audio/device.hpp"

#include "lumra/base/text.hpp"

namespace lumra::audio::device {

namespace pa = platform::audio;
namespace text = base::text;

std::expected<pa::Device, Error> find(pa::Host& host, bool output,
                                      const std::optional<std::string>& wanted) {
  if (wanted && !text::trim(*wanted).empty()) {
    std::string want = text::lower(text::trim(*wanted));
    auto all = host.devices();
    if (!all) return std::unexpected(Error::audio_system(all.error().message));
    for (auto& d : *all) {
      if (!(output ? d.output : d.input)) continue;
      if (!d.name) continue;
      if (text::lower(*d.name).find(want) != std::string::npos) return std::move(d);
    }
    return std::unexpected(Error::no_matching_device(std::move(want)));
  }
  auto d = output ? host.default_output() : host.default_input();
  if (!d) return std::unexpected(Error::no_device());
  return std::move(*d);
}

std::optional<std::string> name(const pa::Device& device) { return device.name; }

std::expected<std::vector<DeviceInfo>, Error> devices(pa::Host& host, bool output) {
  auto def = output ? host.default_output() : host.default_input();
  std::optional<std::string> default_id = def ? def->id : std::nullopt;
  auto all = host.devices();
  if (!all) return std::unexpected(Error::audio_system(all.error().message));
  std::vector<DeviceInfo> out;
  for (const auto& d : *all) {
    if (!(output ? d.output : d.input) || !d.name) continue;
    out.push_back({*d.name, default_id && d.id && *d.id == *default_id});
  }
  return out;
}

std::expected<std::vector<DeviceInfo>, Error> devices(bool output) {
  return devices(*pa::default_host(), output);
}

}  // namespace lumra::audio::device
