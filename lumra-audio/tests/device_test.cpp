#include "lumra/audio/device.hpp"

#include <gtest/gtest.h>

#include "lumra/platform/audio_standin.hpp"

namespace lumra::audio {
namespace {

namespace pa = platform::audio;

pa::Device dev(std::optional<std::string> id, std::optional<std::string> name, bool in, bool out) {
  pa::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.input = in;
  d.output = out;
  return d;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->add_device(dev("a", "Built-in Microphone", true, false));
    host->add_device(dev("b", "My USB Microphone", true, false));
    host->add_device(dev("c", std::nullopt, true, false));
    host->add_device(dev("d", "USB Speakers", false, true));
    host->add_device(dev(std::nullopt, "Headphones", false, true));
    host->set_default_input("b");
    host->set_default_output("d");
  }
  std::shared_ptr<pa::StandinHost> host = std::make_shared<pa::StandinHost>();
};

TEST_F(DeviceTest, FindMatchesContainedNameOfTheWantedKind) {
  struct Case {
    bool output;
    std::optional<std::string> wanted;
    std::optional<std::string> id;  // nullopt: expect the error text
    std::string error;
  };
  const std::vector<Case> cases = {
      {false, "  USB ", "b", ""},
      {false, "m", "a", ""},  // one character: the first containing it
      {true, "usb", "d", ""},
      {true, "PHONES", std::nullopt, ""},
      {false, "Speakers", std::nullopt, "no audio device matching \"speakers\""},
      {false, " ÄRGER ", std::nullopt, "no audio device matching \"ärger\""},
      {false, std::nullopt, "b", ""},  // the default
      {true, "   ", "d", ""},          // blank: the default
  };
  for (const auto& k : cases) {
    auto got = device::find(*host, k.output, k.wanted);
    std::string what = k.wanted.value_or("(none)");
    if (!k.error.empty()) {
      ASSERT_FALSE(got.has_value()) << what;
      EXPECT_EQ(got.error().message(), k.error);
    } else {
      ASSERT_TRUE(got.has_value()) << what;
      EXPECT_EQ(got->id, k.id) << what;
      if (!k.id) {
        EXPECT_EQ(got->name, "Headphones");
      }
    }
  }
}

TEST_F(DeviceTest, FindWithoutDefaultOrWithAFailingList) {
  host->set_default_input(std::nullopt);
  EXPECT_EQ(device::find(*host, false, std::nullopt).error().message(), "no audio device found");
  host->fail_listing(pa::AudioError{pa::AudioError::Kind::Other, "Connection refused"});
  EXPECT_EQ(device::find(*host, false, "usb").error().message(),
            "audio system error: Connection refused");
  EXPECT_EQ(device::devices(*host, false).error().message(),
            "audio system error: Connection refused");
}

TEST_F(DeviceTest, ListsNamedDevicesInOrderAndMarksTheDefault) {
  auto in = device::devices(*host, false);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(*in,
            (std::vector<DeviceInfo>{{"Built-in Microphone", false}, {"My USB Microphone", true}}));
  auto out = device::devices(*host, true);
  EXPECT_EQ(*out, (std::vector<DeviceInfo>{{"USB Speakers", true}, {"Headphones", false}}));
  host->set_default_output(std::nullopt);
  out = device::devices(*host, true);
  EXPECT_EQ(*out, (std::vector<DeviceInfo>{{"USB Speakers", false}, {"Headphones", false}}));
  EXPECT_EQ(device::name(dev("x", std::nullopt, true, false)), std::nullopt);
}

}  // namespace
}  // namespace lumra::audio
