#include "pulse/devices.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lumra/base/error.hpp"

namespace lumra::platform::audio::pulse {
namespace {

std::optional<SampleFormat> map_format(pa_sample_format_t f, pa_sample_format_t& request) {
  switch (f) {
    case PA_SAMPLE_U8:
      request = PA_SAMPLE_U8;
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      request = PA_SAMPLE_S16NE;
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      request = PA_SAMPLE_FLOAT32NE;
      return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      request = PA_SAMPLE_S32NE;
      return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      request = PA_SAMPLE_S24_32NE;
      return SampleFormat::I24;
    default:
      return std::nullopt;
  }
}

[[nodiscard]] std::expected<StreamConfig, AudioError> config_of(const pa_sample_spec& spec) {
  pa_sample_format_t request;
  auto f = map_format(spec.format, request);
  if (!f)
    return std::unexpected(
        other(std::string("unknown sample format ") + pa_sample_format_to_string(spec.format)));
  return StreamConfig{spec.channels, spec.rate, *f};
}

std::optional<std::string> text_of(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

Device from_sink(const pa_sink_info& i) {
  Device d;
  d.id = text_of(i.name);
  d.name = text_of(i.description);
  d.output = true;
  d.output_config = config_of(i.sample_spec);
  d.endpoint = i.monitor_source_name ? i.monitor_source_name : "";
  return d;
}

Device from_source(const pa_source_info& i) {
  Device d;
  d.id = text_of(i.name);
  d.name = text_of(i.description);
  d.input = true;
  d.input_config = config_of(i.sample_spec);
  d.endpoint = i.name ? i.name : "";
  return d;
}

struct SinkList {
  std::vector<Device> items;
  std::vector<std::uint32_t> indices;
  bool done = false;
  bool failed = false;
  Conn* conn;
};

struct SourceList {
  std::vector<Device> items;
  std::vector<bool> monitor;
  bool done = false;
  bool failed = false;
  Conn* conn;
};

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* l = static_cast<SinkList*>(ud);
  if (eol) {
    l->failed = eol < 0;
    l->done = true;
    l->conn->signal();
    return;
  }
  l->items.push_back(from_sink(*i));
  l->indices.push_back(i->index);
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* l = static_cast<SourceList*>(ud);
  if (eol) {
    l->failed = eol < 0;
    l->done = true;
    l->conn->signal();
    return;
  }
  l->items.push_back(from_source(*i));
  l->monitor.push_back(i->monitor_of_sink != PA_INVALID_INDEX);
}

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
  bool done = false;
  Conn* conn;
};

struct SinkInputList {
  std::vector<SinkInput> items;
  bool done = false;
  Conn* conn;
};

pid_t parse_pid(const char* s) {
  if (!s || !*s) return -1;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || *end || v < 0 || v > INT_MAX) return -1;
  return static_cast<pid_t>(v);
}

}  // namespace

pa_sample_format_t request_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24_32NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

std::expected<std::vector<Device>, AudioError> list_devices(Conn& k) {
  Conn::Locked lk(k);
  SinkList sinks{{}, {}, false, false, &k};
  LUMRA_TRY(ok, k.run_op(sinks.done,
                         [&] { return pa_context_get_sink_info_list(k.ctx(), on_sink, &sinks); }));
  SourceList sources{{}, {}, false, false, &k};
  LUMRA_TRY(listed, k.run_op(sources.done, [&] {
    return pa_context_get_source_info_list(k.ctx(), on_source, &sources);
  }));
  std::vector<Device> out = std::move(sinks.items);
  for (std::size_t i = 0; i < sources.items.size(); ++i)
    if (!sources.monitor[i]) out.push_back(std::move(sources.items[i]));
  return out;
}

std::optional<Device> default_device(Conn& conn, bool output) {
  Conn::Locked lk(conn);
  ServerInfo info;
  info.conn = &conn;
  auto ok = conn.run_op(info.done, [&] {
    return pa_context_get_server_info(
        conn.ctx(),
        [](pa_context*, const pa_server_info* i, void* ud) {
          auto* r = static_cast<ServerInfo*>(ud);
          if (i) {
            r->default_sink = i->default_sink_name ? i->default_sink_name : "";
            r->default_source = i->default_source_name ? i->default_source_name : "";
          }
          r->done = true;
          r->conn->signal();
        },
        &info);
  });
  if (!ok) return std::nullopt;
  const std::string& name = output ? info.default_sink : info.default_source;
  if (name.empty()) return std::nullopt;
  if (output) {
    SinkList sinks{{}, {}, false, false, &conn};
    if (!conn.run_op(sinks.done,
                     [&] {
                       return pa_context_get_sink_info_by_name(conn.ctx(), name.c_str(), on_sink,
                                                               &sinks);
                     }) ||
        sinks.items.empty())
      return std::nullopt;
    return std::move(sinks.items.front());
  }
  SourceList sources{{}, {}, false, false, &conn};
  if (!conn.run_op(sources.done,
                   [&] {
                     return pa_context_get_source_info_by_name(conn.ctx(), name.c_str(), on_source,
                                                               &sources);
                   }) ||
      sources.items.empty())
    return std::nullopt;
  // With its microphone gone the server falls back to a sink's monitor: what the computer
  // plays is no microphone, and taking it would hide that none is there.
  if (sources.monitor.front()) return std::nullopt;
  return std::move(sources.items.front());
}

std::expected<std::vector<SinkInput>, AudioError> sink_inputs(Conn& k) {
  Conn::Locked lk(k);
  SinkInputList list;
  list.conn = &k;
  auto ok = k.run_op(list.done, [&] {
    return pa_context_get_sink_input_info_list(
        k.ctx(),
        [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
          auto* l = static_cast<SinkInputList*>(ud);
          if (eol) {
            l->done = true;
            l->conn->signal();
            return;
          }
          const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          // An application's own identifier wins; else its program's file name.
          const char* id = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_ID);
          if (!id || !*id) id = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
          const char* name = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME);
          l->items.push_back(
              SinkInput{i->index, i->sink, parse_pid(pid), id ? id : "", name ? name : ""});
        },
        &list);
  });
  if (!ok) return std::unexpected(ok.error());
  return std::move(list.items);
}

std::expected<std::optional<std::string>, AudioError> sink_monitor(Conn& k, std::uint32_t sink) {
  Conn::Locked lk(k);
  SinkList sinks{{}, {}, false, false, &k};
  LUMRA_TRY(ok, k.run_op(sinks.done, [&] {
    return pa_context_get_sink_info_by_index(k.ctx(), sink, on_sink, &sinks);
  }));
  if (sinks.items.empty()) return std::nullopt;
  return sinks.items.front().endpoint;
}

}  // namespace lumra::platform::audio::pulse
