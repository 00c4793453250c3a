#pragma once

// A real Secret Service for one test: a private D-Bus session bus with an unlocked
// gnome-keyring-daemon on it, in a fresh home folder. Both daemons are stopped and
// reaped, and the folder removed, when the session ends. Throws std::runtime_error when
// they cannot be started.

#include <string>
#include <vector>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {

class KeyringSession {
 public:
  KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;
  ~KeyringSession();

  // The bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS, HOME and XDG_RUNTIME_DIR entries for a child.
  std::vector<std::string> env() const;

 private:
  TempDir home_;
  std::string address_;
  Child bus_;
  Child keyring_;
};

}  // namespace lumra::testing
