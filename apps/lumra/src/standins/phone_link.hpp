#pragma once

// Stands in for the phone's link to a computer (and the phone's recogniser and self-check)
// until it is built: no link is ever one, no computer is connected. Phone sharing
// (`phones::Feature`) delegates these answers here; goes when the link lands.

#include <expected>
#include <string>

#include "lumra/base/json.hpp"
#include "settings/record.hpp"

namespace lumra::standins {

class PhoneLink {
 public:
  using Json = base::Json;

  Json connection_status() { return Json(nullptr); }
  std::expected<void, std::string> connect(std::string) { return std::unexpected("not-a-link"); }
  void disconnect() {}
  void recognizer_fetch(const settings::Settings&, bool) {}
  Json selfcheck_last() { return Json(nullptr); }
};

}  // namespace lumra::standins
