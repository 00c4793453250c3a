#include "nearby/lan/lan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/netns.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/entropy.hpp"

namespace lumra::nearby::lan {
namespace {

Ipv4 ip(const char* text) { return *Ipv4::parse(text); }

TEST(LanAddresses, KeepPrivateRunningIpv4OnceInSystemOrder) {
  const std::vector<InterfaceEntry> entries = {
      {"lo", true, ip("127.0.0.1")},        {"ll", true, ip("169.254.10.20")},
      {"cgnat", true, ip("100.70.1.2")},    {"below", true, ip("172.15.0.1")},
      {"above", true, ip("172.32.0.1")},    {"low", true, ip("172.16.0.1")},
      {"v6", true, std::nullopt},           {"down", false, ip("10.9.9.9")},
      {"high", true, ip("172.31.255.254")}, {"wifi", true, ip("192.168.1.5")},
      {"again", true, ip("192.168.1.5")},   {"public", true, ip("8.8.8.8")},
      {"ten", true, ip("10.0.0.2")},
  };
  const std::vector<LanAddress> want = {{"low", ip("172.16.0.1")},
                                        {"high", ip("172.31.255.254")},
                                        {"wifi", ip("192.168.1.5")},
                                        {"ten", ip("10.0.0.2")}};
  EXPECT_EQ(lan_addresses_of(entries), want);
}

TEST(Choose, OneRuleForEveryCase) {
  const std::vector<LanAddress> lan = {{"wifi", ip("192.168.1.5")}, {"vpn", ip("10.0.0.2")}};
  struct Case {
    std::optional<Ipv4> preferred, routed;
    std::vector<LanAddress> lan;
    std::optional<Ipv4> want;
  } cases[] = {
      {std::nullopt, ip("10.1.2.3"), lan, ip("10.1.2.3")},          // routed, even off the list
      {ip("192.168.1.5"), ip("10.1.2.3"), lan, ip("192.168.1.5")},  // a listed pick wins
      {ip("192.168.9.9"), ip("10.1.2.3"), lan, ip("10.1.2.3")},     // an unlisted pick is ignored
      {std::nullopt, ip("100.64.0.5"), lan, ip("192.168.1.5")},     // not private: first listed
      {std::nullopt, ip("100.64.0.5"), {}, std::nullopt},           // "not-private"
      {std::nullopt, std::nullopt, {}, std::nullopt},               // "no-network"
      {std::nullopt, std::nullopt, lan, ip("192.168.1.5")},
      {std::nullopt,
       std::nullopt,
       {{"odd", ip("8.8.8.8")}, {"ok", ip("10.0.0.2")}},
       ip("10.0.0.2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(c.preferred, c.routed, c.lan), c.want)
        << (c.preferred ? c.preferred->text() : "-") << " " << (c.routed ? c.routed->text() : "-");
  }
}

TEST(Ipv4, OnlyDottedQuads) {
  EXPECT_EQ(Ipv4::parse("10.0.0.2")->text(), "10.0.0.2");
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.2 ", "::1", "a.b.c.d", "1.2.3.4.5"}) {
    EXPECT_FALSE(Ipv4::parse(bad)) << bad;
  }
}

TEST(Secret, ThirtyTwoHexDigitsEvenForSmallBytesOrTheFailure) {
  auto secret = new_secret();
  ASSERT_TRUE(secret);
  EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(*new_secret(), *secret);

  privacy::set_entropy_source(
      [](std::span<std::uint8_t> out) -> std::expected<void, privacy::Error> {
        for (auto& b : out) b = 0x0f;
        return {};
      });
  EXPECT_EQ(*new_secret(), "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
  privacy::set_entropy_source([](std::span<std::uint8_t>) -> std::expected<void, privacy::Error> {
    return std::unexpected(privacy::Error("no entropy"));
  });
  EXPECT_EQ(new_secret().error(), "no entropy");
  privacy::set_entropy_source(nullptr);
}

TEST(Escape, FiveCharactersAmpersandFirst) {
  EXPECT_EQ(escape("a&b<c>d"), "a&amp;b&lt;c&gt;d");
  EXPECT_EQ(escape("\"'"), "&quot;&#39;");
  EXPECT_EQ(escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape("line\nnext é"), "line\nnext é");
}

// The symbol size from the view box, and where the first square starts.
std::tuple<int, int, int> shape(const std::string& svg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  EXPECT_EQ(m[1], m[2]);
  int size = std::stoi(m[1]);
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(d="M(\d+),(\d+)h1v1h-1z)re")));
  return {size, std::stoi(m[1]), std::stoi(m[2])};
}

TEST(QrSvg, OneLineOfSvgWithAQuietZone) {
  const std::string link = "http://192.168.1.20:52731/0123456789abcdef0123456789abcdef/";
  auto svg = qr_svg(link);
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "));
  EXPECT_TRUE(svg->ends_with("\" fill=\"#000\"/></svg>"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
  auto [size, x, y] = shape(*svg);
  // Version 4 at level M holds 62 bytes: 33 modules and the 8 of the quiet zone.
  EXPECT_EQ(size, 33 + 8);
  EXPECT_GE(x, 4);
  EXPECT_GE(y, 4);
  EXPECT_NE(svg->find("<rect width=\"41\" height=\"41\" fill=\"#fff\"/>"), std::string::npos);
  EXPECT_FALSE(qr_svg(std::string(5000, 'a')));
}

TEST(QrSvg, ReadsBackAsTheExactLink) {
  for (const char* tool : {"rsvg-convert", "zbarimg"}) {
    if (testing::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  testing::TempDir dir;
  const std::string link = "http://10.77.0.1:40123/00ff00ff00ff00ff00ff00ff00ff00ff/";
  testing::write_file(dir.path() / "qr.svg", *qr_svg(link));
  auto png = testing::run({"rsvg-convert", "-w", "400", "-h", "400", "-o",
                           (dir.path() / "qr.png").string(), (dir.path() / "qr.svg").string()});
  ASSERT_TRUE(png.ok()) << png.err;
  auto read = testing::run({"zbarimg", "--quiet", "--raw", (dir.path() / "qr.png").string()});
  ASSERT_TRUE(read.ok()) << read.err;
  EXPECT_EQ(read.out, link + "\n");
}

TEST(Fonts, TheSixStagedFilesByExactName) {
  const char* names[] = {"NunitoVariable.woff2",
                         "OpenDyslexic-Bold.woff2",
                         "PretendardVariable.woff2",
                         "OpenDyslexic-Regular.woff2",
                         "AtkinsonHyperlegible-Bold.woff2",
                         "AtkinsonHyperlegible-Regular.woff2"};
  for (const char* name : names) {
    auto bytes = font_bytes(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_TRUE(bytes->starts_with("wOF2")) << name;
    auto staged = testing::read_file(std::filesystem::path(LUMRA_WEB_DIR) / "fonts" / name);
    EXPECT_TRUE(*bytes == staged) << name << " differs from the desktop pages' file";
  }
  for (const char* other : {"nunitovariable.woff2", "fonts/NunitoVariable.woff2",
                            "NunitoVariable.woff", "LICENSE-nunito.txt", ""}) {
    EXPECT_FALSE(font_bytes(other)) << other;
  }
}

class LanInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
  }
};

TEST_F(LanInNamespace, ListsTheVethAddressAndRoutesThroughIt) {
  testing::NetRoom room;
  testing::InNamespace in(room.server_ns());
  EXPECT_EQ(lan_addresses(), (std::vector<LanAddress>{{room.server_interface(), ip("10.77.0.1")}}));
  EXPECT_EQ(route_address(), ip("10.77.0.1"));
  EXPECT_EQ(choose(std::nullopt, route_address(), lan_addresses()), ip("10.77.0.1"));
}

TEST_F(LanInNamespace, AnInterfaceUpWithoutCarrierIsNotListedAndNoRouteIsNone) {
  testing::NetRoom room(testing::NetRoom::Options{1, false});
  {
    testing::InNamespace in(room.server_ns());
    EXPECT_FALSE(route_address());
    EXPECT_EQ(lan_addresses().size(), 1u);
  }
  // The far end down: the near end stays up but is no longer running.
  testing::NetRoom::ip(room.client_ns(), {"link", "set", "dev", room.client_interface(), "down"});
  testing::InNamespace in(room.server_ns());
  // The system notices the lost carrier a moment later.
  EXPECT_TRUE(testing::eventually([] { return lan_addresses().empty(); }));
}

}  // namespace
}  // namespace lumra::nearby::lan
