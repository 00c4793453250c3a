#include "lumra/llama/backend.hpp"

#include <fmt/format.h>

#include <system_error>

#include "lumra/base/text.hpp"

namespace lumra::llama {
namespace {

bool starts(std::string_view s, std::string_view p) { return s.starts_with(p); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool has_white_space(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    if (base::text::is_white_space(base::text::next_char(s, p))) return true;
  }
  return false;
}

// A GPU backend found later replaces a CPU one; the first GPU backend stays.
void combine(std::optional<Backend>& held, std::optional<Backend> found) {
  if (found && (!held || *held == Backend::Cpu)) held = found;
}

}  // namespace

std::string_view backend_name(std::optional<Backend> backend) {
  if (!backend) return "";
  switch (*backend) {
    case Backend::Cpu:
      return "cpu";
    case Backend::Cuda:
      return "cuda";
    case Backend::Vulkan:
      return "vulkan";
    case Backend::Metal:
      return "metal";
    case Backend::Gpu:
      return "gpu";
  }
  return "";
}

bool is_gpu(Backend backend) { return backend != Backend::Cpu; }

std::optional<Backend> named_backend(std::string_view name) {
  std::string n = ascii_lower(name);
  std::string_view s = n;
  while (starts(s, "lib")) s.remove_prefix(3);
  while (starts(s, "ggml-")) s.remove_prefix(5);
  if (s.size() < 3) return std::nullopt;
  if (starts(s, "cpu")) return Backend::Cpu;
  if (s == "hip") return Backend::Gpu;
  if (starts(s, "cuda")) return Backend::Cuda;
  if (starts(s, "vulkan")) return Backend::Vulkan;
  if (starts(s, "metal")) return Backend::Metal;
  for (std::string_view g : {"hip", "sycl", "opencl", "musa", "cann"}) {
    if (starts(s, g)) return Backend::Gpu;
  }
  return std::nullopt;
}

std::optional<Backend> backend_in(std::string_view line) {
  constexpr std::string_view kLoaded = "load_backend: loaded ";
  if (auto at = line.find(kLoaded); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kLoaded.size());
    std::size_t b = 0;
    while (b < rest.size() && is_ascii_space(rest[b])) ++b;
    std::size_t e = b;
    while (e < rest.size() && !is_ascii_space(rest[e])) ++e;
    if (e == b) return std::nullopt;
    return named_backend(rest.substr(b, e - b));
  }
  if (line.find("ggml_cuda_init: found") != std::string_view::npos) return Backend::Cuda;
  if (line.find("ggml_vulkan: Found") != std::string_view::npos) return Backend::Vulkan;
  if (line.find("ggml_metal_init:") != std::string_view::npos) return Backend::Metal;
  if (line.find("ggml_metal_device_init:") != std::string_view::npos) return Backend::Metal;
  return std::nullopt;
}

std::optional<Backend> backend_of_build(const std::filesystem::path& program) {
  if (!program.has_parent_path()) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it(program.parent_path(), ec);
  if (ec) return std::nullopt;
  std::optional<Backend> held;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = ascii_lower(base::text::make_valid_utf8(it->path().filename().string()));
    std::string_view s = name;
    bool library = false;
    for (std::string_view end : {".dll", ".so", ".dylib"}) {
      if (s.ends_with(end)) {
        s.remove_suffix(end.size());
        library = true;
        break;
      }
    }
    if (!library) continue;
    while (starts(s, "lib")) s.remove_prefix(3);
    if (!starts(s, "ggml-")) continue;
    combine(held, named_backend(s));
  }
  return held;
}

std::vector<Device> parse_devices(std::string_view text) {
  std::vector<Device> out;
  bool listed = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!listed) {
      listed = base::text::trim(line).starts_with("Available devices:");
      continue;
    }
    line = base::text::trim(line);
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    if (name.empty() || has_white_space(name)) continue;
    std::string_view description = line.substr(colon + 2);
    if (description.ends_with(")")) {
      if (auto open = description.rfind(" ("); open != std::string_view::npos) {
        description = description.substr(0, open);
      }
    }
    out.push_back({std::string(name), std::string(base::text::trim(description))});
  }
  return out;
}

std::expected<Device, Error> choose_device(std::string_view configured,
                                           const std::vector<Device>& devices) {
  std::string_view trimmed = base::text::trim(configured);
  std::string wanted = base::text::lower(trimmed);
  for (const Device& d : devices) {
    if (base::text::lower(d.name) == wanted) return d;
  }
  for (const Device& d : devices) {
    if (base::text::lower(d.description).find(wanted) != std::string::npos) return d;
  }
  std::string found;
  for (const Device& d : devices) {
    if (!found.empty()) found += ", ";
    found += fmt::format("{} ({})", d.description, d.name);
  }
  if (found.empty()) found = "none";
  return std::unexpected(
      Error::server(fmt::format("no device named \"{}\"; found: {}", trimmed, found)));
}

}  // namespace lumra::llama
