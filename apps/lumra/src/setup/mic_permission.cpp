#include "setup/mic_permission.hpp"

namespace lumra::setup {

MicAuthorization MicPermission::authorization() const { return MicAuthorization::Authorized; }

bool MicPermission::refused() const {
  const MicAuthorization a = authorization();
  return a == MicAuthorization::Denied || a == MicAuthorization::Restricted;
}

}  // namespace lumra::setup
