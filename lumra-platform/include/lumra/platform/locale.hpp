#pragma once

#include <string>
#include <vector>

namespace lumra::platform {

// The user's preferred languages, most wanted first, as language tags without encoding
// or modifier ("ko_KR", "en"): the LANGUAGE list, then LC_ALL, LC_MESSAGES and LANG.
// The "C" and "POSIX" locales name no language and are left out; each tag comes once.
std::vector<std::string> preferred_languages();

}  // namespace lumra::platform
