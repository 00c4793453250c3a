#pragma once

// What a see-through web view shows where it draws without compositing.
//
// There the view keeps one picture of its page and lays each repainted part over it,
// rather than putting it in its place: where the page is opaque the two agree, but under
// a translucent background every earlier frame stays faintly visible. So such a view
// shows the page's own picture of itself instead (asked for whenever what the view would
// show has changed), drawn in place of what was there.

typedef struct _WebKitWebView WebKitWebView;

namespace lumra::platform::webview::shown {

// From now on until the view is destroyed.
void from_the_page(WebKitWebView* view);

}  // namespace lumra::platform::webview::shown
