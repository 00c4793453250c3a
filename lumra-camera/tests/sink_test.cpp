#include "lumra/camera/sink.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "devices.hpp"
#include "lumra/camera/webcam.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::camera {
namespace {

namespace fs = std::filesystem;

// A machine's sysfs, device and module folders, made up in a temporary folder.
struct Machine {
  lumra::testing::TempDir dir{"lumra-camera"};
  DeviceFolders folders{dir / "sys", dir / "dev", dir / "proc", dir / "modules"};

  Machine() {
    fs::create_directories(folders.sys / "class" / "video4linux");
    fs::create_directories(folders.dev);
    fs::create_directories(folders.proc);
  }
  void device(int n, const std::string& name) {
    const fs::path d = folders.sys / "class" / "video4linux" / ("video" + std::to_string(n));
    fs::create_directories(d);
    std::ofstream(d / "name") << name << "\n";
    std::ofstream(folders.dev / ("video" + std::to_string(n))) << "";  // not a device
  }
  void module_loaded() { fs::create_directories(folders.sys / "module" / "v4l2loopback"); }
  void module_installed() {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    fs::create_directories(folders.modules / u.release);
    std::ofstream(folders.modules / u.release / "modules.dep")
        << "kernel/drivers/media/v4l2-core/videodev.ko:\n"
        << "updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko\n";
  }
};

TEST(CameraState, SaysWhetherTheLoopbackCameraIsThere) {
  struct Case {
    const char* what;
    bool installed, loaded;
    std::vector<std::pair<int, std::string>> devices;
    Activation want;
    const char* word;
  };
  const Case cases[] = {
      {"no module",
       false,
       false,
       {{0, "Integrated Camera"}},
       Unavailable{"not-bundled"},
       "missing"},
      {"installed, not loaded", true, false, {}, Inactive{}, "not-set-up"},
      {"loaded without our device", false, true, {{0, "OBS Cam"}}, Inactive{}, "not-set-up"},
      {"loaded with it",
       false,
       true,
       {{0, "Integrated Camera"}, {7, "Lumra Camera"}},
       Active{},
       "ready"},
      {"a name in other letter case", false, true, {{2, "lumra camera"}}, Inactive{}, "not-set-up"},
  };
  for (const auto& c : cases) {
    Machine m;
    if (c.installed) m.module_installed();
    if (c.loaded) m.module_loaded();
    for (const auto& [n, name] : c.devices) m.device(n, name);
    const Activation got = camera_state(m.folders);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(support_word(got), c.word) << c.what;
  }
  EXPECT_EQ(support_word(Failed{"cancelled"}), "not-set-up");
  EXPECT_EQ(support_word(Inactive{true}), "not-set-up");
}

TEST(CameraState, ActivationLeavesALoadedModuleAndAMissingOneAlone) {
  Machine missing;
  EXPECT_EQ(activate_camera(std::chrono::seconds(1), missing.folders),
            Activation(Unavailable{"not-bundled"}));
  Machine other;
  other.module_loaded();
  other.device(0, "OBS Cam");
  EXPECT_EQ(activate_camera(std::chrono::seconds(1), other.folders), Activation(Inactive{}));
  Machine ready;
  ready.module_loaded();
  ready.device(3, "Lumra Camera");
  EXPECT_EQ(activate_camera(std::chrono::seconds(1), ready.folders), Activation(Active{}));
  // Installed but not loaded: the prompt is asked for, and its absence is a failure.
  Machine installed;
  installed.module_installed();
  lumra::testing::ScopedEnv path("PATH", (installed.dir / "no-programs").c_str());
  const Activation got = activate_camera(std::chrono::seconds(1), installed.folders);
  ASSERT_TRUE(std::holds_alternative<Failed>(got));
  EXPECT_NE(std::get<Failed>(got).text.find("pkexec"), std::string::npos);
}

// The administrator prompt stood in for by a script that records what it was asked.
TEST(CameraState, SettingUpAsksThePromptToLoadTheModuleAndReadsItsAnswer) {
  struct Case {
    const char* does;
    Activation want;
  };
  const Case cases[] = {
      {"/bin/mkdir -p \"$SYS/module/v4l2loopback\" \"$SYS/class/video4linux/video5\"\n"
       "echo 'Lumra Camera' > \"$SYS/class/video4linux/video5/name\"\nexit 0",
       Active{}},
      {"exit 126", Failed{"cancelled"}},
      {"exit 127", Unavailable{"not-allowed"}},
      {"exit 3", Failed{"modprobe v4l2loopback failed"}},
      {"exec /bin/sleep 60", Inactive{}},  // no answer within the limit
  };
  for (const auto& c : cases) {
    Machine m;
    m.module_installed();
    const fs::path bin = m.dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "pkexec") << "#!/bin/sh\n"
                                  << "echo $$ > \"$OUT/pid\"\n"
                                  << "printf '%s\\n' \"$@\" > \"$OUT/args\"\n"
                                  << c.does << "\n";
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    lumra::testing::ScopedEnv path("PATH", bin.c_str());
    lumra::testing::ScopedEnv out("OUT", m.dir.path().c_str());
    lumra::testing::ScopedEnv sys("SYS", m.folders.sys.c_str());

    EXPECT_EQ(activate_camera(std::chrono::seconds(1), m.folders), c.want) << c.does;
    std::ifstream args(m.dir / "args");
    const std::string asked{std::istreambuf_iterator<char>(args), {}};
    EXPECT_TRUE(
        asked.ends_with("modprobe\nv4l2loopback\ncard_label=\"Lumra Camera\"\n"
                        "exclusive_caps=1\n"))
        << asked;
    // Whatever it answered, the prompt is gone and reaped.
    std::ifstream pid_file(m.dir / "pid");
    int pid = 0;
    pid_file >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << c.does;
  }
}

TEST(LoopbackSink, IsOnlyOpenedOnALoopbackDeviceOfThatName) {
  Machine m;
  m.module_loaded();
  m.device(1, "Other");
  EXPECT_EQ(open_loopback_sink(m.folders), nullptr);
  // The name matches, but what is there answers no V4L2 question.
  m.device(4, "Lumra Camera");
  EXPECT_EQ(open_loopback_sink(m.folders), nullptr);
  EXPECT_TRUE(webcams(m.folders).empty());
}

// A meeting application showing the camera is one holding its device open.
TEST(LoopbackSink, IsWatchedWhileAnotherProcessHoldsTheDevice) {
  Machine m;
  const fs::path node = "/dev/video9";
  int fds = 3;
  auto holds = [&](const std::string& pid, const fs::path& target) {
    fs::create_directories(m.folders.proc / pid / "fd");
    fs::create_symlink(target, m.folders.proc / pid / "fd" / std::to_string(fds++));
  };
  fs::create_directories(m.folders.proc / "self");
  holds("1200", "/dev/null");
  holds("1200", "/dev/video1");
  EXPECT_FALSE(devices::held_elsewhere(m.folders.proc, node));
  holds(std::to_string(getpid()), node);  // this process, writing the frames
  holds("sys", node);                     // not a process
  EXPECT_FALSE(devices::held_elsewhere(m.folders.proc, node));
  holds("1300", node);
  EXPECT_TRUE(devices::held_elsewhere(m.folders.proc, node));
  EXPECT_FALSE(devices::held_elsewhere(m.dir / "nothing", node));
}

TEST(FrameSink, KeepsFramesInOrderAndDropsThemWhenFull) {
  auto sink = std::make_shared<FrameSink>(2);
  auto open = FrameSink::opener(sink);
  sink->set_present(false);
  EXPECT_EQ(open(), nullptr);
  sink->set_present(true);
  auto handle = open();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->watched());
  sink->set_watched(true);
  EXPECT_TRUE(handle->watched());
  for (std::uint8_t v : {1, 2, 3}) {
    Image f{{v, v, v, 255}, 1, 1};
    EXPECT_EQ(handle->send(f), v < 3);
  }
  EXPECT_EQ(sink->take()->bytes[0], 1);
  EXPECT_TRUE(handle->send(Image{{4, 4, 4, 255}, 1, 1}));
  EXPECT_EQ(sink->take()->bytes[0], 2);
  EXPECT_EQ(sink->take()->bytes[0], 4);
  EXPECT_FALSE(sink->take());
  EXPECT_EQ(sink->dropped(), 1u);
  EXPECT_EQ(sink->opens(), 1u);
}

TEST(Webcam, TheNameChoosesInAnyLetterCaseElseTheFirst) {
  const std::vector<std::string> names = {"USB Video: External HD", "Integrated Caméra"};
  struct Case {
    std::optional<std::string> wanted;
    std::optional<std::size_t> want;
  };
  for (const auto& c : {Case{std::nullopt, 0}, Case{"integrated", 1}, Case{"CAMÉRA", 1},
                        Case{"hd", 0}, Case{"nothing like it", 0}, Case{"", 0}}) {
    EXPECT_EQ(choose_webcam(names, c.wanted), c.want) << c.wanted.value_or("(none)");
  }
  EXPECT_EQ(choose_webcam({}, "x"), std::nullopt);
}

TEST(Webcam, OpeningWithoutDevicesSaysNoWebcam) {
  Machine m;
  m.device(0, "Lumra Camera");
  auto got = open_webcam(std::nullopt, m.folders);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "no webcam");
}

}  // namespace
}  // namespace lumra::camera
