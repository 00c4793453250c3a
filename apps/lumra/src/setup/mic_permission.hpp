#pragma once

// Whether this program may record from the microphone. Linux asks no one before a program
// records, so there is no permission to read: `MicPermission` stands in for the one other
// systems keep, and always authorises. Tests derive from it to refuse.

#include <cstdint>

namespace lumra::setup {

enum class MicAuthorization : std::uint8_t { Authorized, NotDetermined, Denied, Restricted };

class MicPermission {
 public:
  virtual ~MicPermission() = default;
  virtual MicAuthorization authorization() const;
  // Denied or restricted: nothing can be recorded.
  bool refused() const;
};

}  // namespace lumra::setup
