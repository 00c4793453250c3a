#pragma once

namespace lumra::platform::webview {

// Whether the key of a GDK key value is down on the display now; false where the display
// is not X11. On the main thread.
bool key_is_down(unsigned keyval);

}  // namespace lumra::platform::webview
