#pragma once

// What a see-through web view shows where it draws without compositing.
//
// There the view keeps one picture of its page and lays each repainted part over it,
// rather than putting it in its place: where the page is opaque the two agree, but under
// a translucent background every earlier frame stays faintly visible. So where a
// compositing manager lays the window over what is behind it, such a view shows the
// page's own picture of itself instead (asked for whenever what the view would show has
// changed), drawn in place of what was there. Where none does, the screen shows the page
// over black anyway, and the view paints it so: opaque, each repaint replaces what it
// covers. It follows the manager coming and going.

typedef struct _WebKitWebView WebKitWebView;

namespace lumra::platform::webview::shown {

// From now on until the view is destroyed.
void from_the_page(WebKitWebView* view);

}  // namespace lumra::platform::webview::shown
