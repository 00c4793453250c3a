// About 100 KB of model answer or screen text through every reader of them, so that a
// crash or a path that grows with the square of the input shows here.

#include <gtest/gtest.h>

#include <string>

#include "lumra/engine/orchestrate/audience.hpp"
#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/engine/orchestrate/refine.hpp"
#include "lumra/engine/orchestrate/retranslate.hpp"
#include "lumra/engine/orchestrate/side_work.hpp"
#include "lumra/engine/orchestrate/slides.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

// Spanish words, numbers, glossary-like names, broken bytes and line breaks, ~100 KB.
std::string large_answer() {
  std::string out;
  const char* parts[] = {"Enviaremos ", "cinco ", "cajas ", "(boxes) ", "el 12 de mayo, ",
                         "no ", "Sevilla ", "3,500 ", "\xff\xfe", "\n", "시간 ", "— «nota» "};
  for (std::size_t i = 0; out.size() < 100'000; ++i) out += parts[(i * 7) % std::size(parts)];
  return out;
}

TEST(LargeInputs, EveryReaderOfAnswersAndSlidesTakesAHundredKilobytes) {
  const std::string big = large_answer();
  const auto pack = *tr::pack("en-es");
  auto line = kept_line(1, "We will send five boxes on May 12.", "Enviaremos cinco cajas.");
  line.misses = {core::GlossaryMiss{"Seville", "Sevilla"}};
  std::vector<tr::Message> messages = {tr::Message::system("s"), tr::Message::user("u")};

  auto by_cloud = cloud::refined(pack, cloud::Polish{line, messages, base::real_clock().now()},
                                 big, base::real_clock().now());
  if (by_cloud) {
    EXPECT_EQ(by_cloud->via, "refined");
  }

  refine::Refiner device = [&](const std::vector<tr::Message>&, std::string_view) {
    return std::expected<std::optional<std::string>, Error>(big);
  };
  (void)refine::refined(pack, device, refine::Job{line, messages, base::real_clock().now()},
                        base::real_clock());

  (void)retranslate::improved(pack, line, retranslate::Reply(big), "Seville (Sevilla)");
  (void)side::accepted(pack, "We will send five boxes.", big);

  auto lines = slides::lines(big);
  std::size_t kept = 0;
  for (const auto& l : lines) kept += l.size();
  EXPECT_LE(kept, big.size());

  FakeChat chat;
  chat.set_responder([&](const tr::Call&) { return tr::Reply::text(big); });
  auto also = audience::one(chat, *tr::pack("en-ko"), 1, "We need more time.", "", "", "");
  EXPECT_EQ(also.id, 1u);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
