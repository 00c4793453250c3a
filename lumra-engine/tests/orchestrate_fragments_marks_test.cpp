#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "lumra/engine/orchestrate/fragments.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using Span = std::optional<std::pair<double, double>>;

// The listening side's mark travels with the span: a joined line is marked when either
// part was, as long as both parts carry a span to join.
TEST(FragmentJoin, TheSpanAndItsMarkComeFromBothParts) {
  struct Case {
    Span earlier_span;
    bool earlier_marked;
    Span later_span;
    bool later_marked;
    Span span;
    bool marked;
  };
  const Span a = std::pair{1.0, 2.0}, b = std::pair{2.5, 4.0}, joined = std::pair{1.0, 4.0};
  for (const auto& c : {
           Case{a, false, b, true, joined, true},
           Case{a, true, b, false, joined, true},
           Case{a, false, b, false, joined, false},
           Case{a, false, std::nullopt, true, a, false},
           Case{std::nullopt, false, b, true, std::nullopt, false},
           Case{std::nullopt, true, std::nullopt, false, std::nullopt, true},
       }) {
    core::HeardLine earlier, later;
    earlier.text = "we went to the";
    earlier.span = c.earlier_span;
    earlier.guessed = c.earlier_marked;
    later.text = "store";
    later.span = c.later_span;
    later.guessed = c.later_marked;
    auto j = fragments::join(earlier, later, "en");
    SCOPED_TRACE(testing::Message() << c.earlier_marked << c.later_marked
                                    << c.earlier_span.has_value() << c.later_span.has_value());
    EXPECT_EQ(j.span, c.span);
    EXPECT_EQ(j.guessed, c.marked);
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
