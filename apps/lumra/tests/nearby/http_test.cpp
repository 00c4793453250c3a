#include "nearby/lan/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumra/testing/accepts.hpp"

namespace lumra::nearby::lan::http {
namespace {

using namespace std::chrono_literals;

// The request in reads of `piece` bytes.
std::expected<Request, Refusal> read_in(const std::string& bytes, std::size_t piece,
                                        const Limits& limits) {
  std::size_t at = 0;
  return read_request(
      [&](char* into, std::size_t most) {
        const std::size_t n = std::min({most, piece, bytes.size() - at});
        std::memcpy(into, bytes.data() + at, n);
        at += n;
        return n;
      },
      limits);
}

// The parser's own head limit moves with where reads end; the layer's does not.
TEST(ReadRequest, TheHeadLimitHoldsWhereverTheReadsEnd) {
  auto head_of = [](std::size_t size) {
    std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
    head += std::string(size - head.size() - 4, 'a');
    return head + "\r\n\r\n";
  };
  const Limits limits{.head = 4096, .body = 10};
  const std::string body = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
  for (std::size_t piece : {1, 3, 7, 2048, 4097, 100000}) {
    EXPECT_TRUE(read_in(head_of(4096), piece, limits)) << piece;
    auto over = read_in(head_of(4097), piece, limits);
    ASSERT_FALSE(over) << piece;
    EXPECT_EQ(over.error(), Refusal::HeadTooLarge) << piece;
    auto never_ends = read_in(std::string(4095, 'a'), piece, limits);
    ASSERT_FALSE(never_ends) << piece;
    EXPECT_EQ(never_ends.error(), Refusal::Closed) << piece;
    auto posted = read_in(body, piece, limits);
    ASSERT_TRUE(posted) << piece;
    EXPECT_EQ(posted->body, "0123456789");
  }
}

TEST(AllowedPeer, PrivateAndLoopbackOnly) {
  struct Case {
    const char* v4;
    bool allowed;
  } cases[] = {{"10.0.0.9", true},     {"172.16.0.1", true},  {"172.32.0.1", false},
               {"192.168.1.20", true}, {"127.0.0.1", true},   {"127.9.9.9", true},
               {"8.8.8.8", false},     {"100.64.0.1", false}, {"0.0.0.0", false}};
  for (const auto& c : cases)
    EXPECT_EQ(allowed_peer(IpAddress::v4(*Ipv4::parse(c.v4))), c.allowed) << c.v4;
  IpAddress v6;
  v6.bytes[15] = 1;
  EXPECT_TRUE(allowed_peer(v6));  // ::1
  v6.bytes[0] = 0xfe;
  v6.bytes[1] = 0x80;
  EXPECT_FALSE(allowed_peer(v6));  // a link-local address is not let in
}

// An accept that fails for want of descriptors waits before the next one; a loop that
// spun would make thousands in the same time. In a child, whose limit it lowers.
TEST(AcceptLoop, AnAcceptErrorWaitsBeforeTheNextAccept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<std::uint64_t> serving{0};
        auto door = std::make_shared<Door>(
            Door{.serving = &serving,
                 .most = 24,
                 .admit = [](const IpAddress&) { return Admission::Admitted; },
                 .left = [](const IpAddress&) {}});
        auto counted = testing::accepts_without_descriptors(
            [&](int listener, std::shared_ptr<std::atomic<bool>> stop) {
              accept_loop(listener, *stop, door, 20ms, [](std::shared_ptr<Admitted>) {});
            },
            400ms);
        const auto most = static_cast<std::uint64_t>(counted.took / 10ms) + 2;
        std::fprintf(stderr, "%s %llu accepts in %lld ms\n", counted.problem.c_str(),
                     static_cast<unsigned long long>(counted.accepts),
                     static_cast<long long>(counted.took / 1ms));
        std::exit(counted.problem.empty() && counted.accepts <= most ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumra::nearby::lan::http
