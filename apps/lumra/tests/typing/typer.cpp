// A typing run of its own process, for the tests that kill one mid-text: types the text of
// TEXT_FILE into the window in front through the X11 desktop, as the program does.
//   lumra_typing_typer TEXT_FILE
// Ends 0 once the text is typed.

#include <fstream>
#include <iterator>
#include <string>

#include "lumra/base/clock.hpp"
#include "typing/insert.hpp"
#include "typing/x11.hpp"

namespace {

// Typing alone never touches the clipboard.
struct NoPasteboard final : lumra::typing::Pasteboard {
  std::expected<lumra::typing::Kept, lumra::typing::Error> put_marked(const std::string&) override {
    return std::unexpected(lumra::typing::Error("no clipboard"));
  }
  void restore(const lumra::typing::Kept&) override {}
  bool still_ours(const lumra::typing::Kept&) override { return false; }
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::optional<std::string> read_primary() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream f(argv[1], std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(f), {});
  auto desktop = lumra::typing::x11_desktop();
  if (!desktop->available()) return 1;
  NoPasteboard board;
  lumra::typing::Inserter in(*desktop, board, lumra::base::real_clock());
  return in.insert(desktop->focused(), text, lumra::typing::Method::Type) ? 0 : 1;
}
