#include "pulse/conn.hpp"

namespace lumra::platform::audio::pulse {

AudioError other(std::string text) { return AudioError{AudioError::Kind::Other, std::move(text)}; }

Conn::~Conn() {
  if (!ml_) return;
  if (ctx_) {
    pa_threaded_mainloop_lock(ml_);
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    pa_threaded_mainloop_unlock(ml_);
  }
  pa_threaded_mainloop_stop(ml_);
  pa_threaded_mainloop_free(ml_);
}

std::expected<std::shared_ptr<Conn>, AudioError> Conn::connect() {
  auto c = std::make_shared<Conn>();
  c->ml_ = pa_threaded_mainloop_new();
  if (!c->ml_) return std::unexpected(other("cannot create the audio main loop"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumra");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "lumra");
  c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->ml_), "Lumra", props);
  pa_proplist_free(props);
  if (!c->ctx_) return std::unexpected(other("cannot create the audio context"));
  pa_context_set_state_callback(
      c->ctx_,
      [](pa_context*, void* ml) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0);
      },
      c->ml_);
  if (pa_threaded_mainloop_start(c->ml_) < 0)
    return std::unexpected(other("cannot start the audio main loop"));
  Locked lk(*c);
  if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(c->error());
  c->wait_until(
      [&] {
        auto s = pa_context_get_state(c->ctx_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      kConnectTimeout);
  auto s = pa_context_get_state(c->ctx_);
  if (s == PA_CONTEXT_READY) return c;
  if (PA_CONTEXT_IS_GOOD(s)) return std::unexpected(other("the sound server did not answer"));
  return std::unexpected(c->error());
}

OwnedStream::~OwnedStream() {
  Conn::Locked lk(*conn_);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

}  // namespace lumra::platform::audio::pulse
