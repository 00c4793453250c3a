#pragma once

// A private PulseAudio daemon for one test: its own home, runtime folder and socket,
// loaded with the modules the test names (null sinks, remapped sources). It is stopped
// and reaped with the object.

#include <filesystem>
#include <string>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {

// A null sink "room" whose monitor is the default source "mic": what is played into the
// room is what the microphone hears.
inline constexpr const char* kRoomMicrophone =
    "load-module module-null-sink sink_name=room rate=16000 channels=1 "
    "sink_properties=device.description=Room\n"
    "load-module module-remap-source source_name=mic master=room.monitor "
    "source_properties=device.description=Microphone\n"
    "set-default-source mic\n";

class PulseDaemon {
 public:
  // Whether a pulseaudio program is on PATH.
  static bool available();

  // Starts the daemon with the native protocol on a private socket, then the `modules`
  // script lines; waits up to 15 s for the socket. Throws with the daemon's log when it
  // does not come up.
  explicit PulseDaemon(const std::string& modules);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // The daemon's private folder; the test may keep its own files there.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // "unix:<socket>", the value for PULSE_SERVER.
  std::string server() const { return "unix:" + socket_.string(); }
  // What the daemon printed so far.
  std::string log() const;
  // SIGKILL to the daemon, which is then reaped: the server vanishes under its clients.
  void kill();

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  Child child_;
};

}  // namespace lumra::testing
