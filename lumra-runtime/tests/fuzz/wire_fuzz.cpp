// libFuzzer target: the wire reader and the four rewrites over arbitrary bytes. Every
// input must give a value or nothing, never a read outside the input; a rewrite that
// succeeds must write exactly its length and give fields that read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lumra/runtime/int8.hpp"
#include "lumra/runtime/int8_compute.hpp"
#include "lumra/runtime/projection.hpp"
#include "lumra/runtime/proto.hpp"
#include "lumra/runtime/window.hpp"

namespace proto = lumra::runtime::proto;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(proto::Bytes part, proto::Bytes whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Splits a message and, a few levels down, every payload that reads as one.
void split(proto::Bytes message, int depth) {
  auto f = proto::fields(message);
  if (!f) return;
  std::size_t total = 0;
  for (const proto::Field& field : *f) {
    check(inside(field.raw, message));
    check(field.raw.data() == message.data() + total);
    total += field.raw.size();
    if (const auto* payload = field.bytes()) {
      check(inside(*payload, field.raw));
      (void)proto::text(*payload);
      (void)proto::packed_varints(*payload);
      if (depth > 0) split(*payload, depth - 1);
    }
  }
  check(total == message.size());
}

template <class Result>
void write_back(const Result& r) {
  std::vector<std::uint8_t> out(r.len());
  check(r.write_to(out).has_value());
  check(proto::fields(out).has_value());
  if (!out.empty()) {
    std::vector<std::uint8_t> small(out.size() - 1);
    check(!r.write_to(small).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const proto::Bytes in(data, size);
  split(in, 6);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t before = pos;
    auto v = proto::varint(in, pos);
    if (!v) {
      check(pos == before);
      break;
    }
    check(pos > before && pos - before <= 10);
    std::vector<std::uint8_t> again;
    proto::put_varint(again, *v);
    check(again.size() <= pos - before && again.size() == proto::varint_len(*v));
  }
  if (auto r = lumra::runtime::window::rewrite(in)) write_back(*r);
  if (auto p = lumra::runtime::projection::once(in)) write_back(*p);
  if (auto u = lumra::runtime::int8::unsaturated(in)) check(proto::fields(u->bytes()).has_value());
  if (auto c = lumra::runtime::int8_compute::with_int8_compute(in)) {
    check(c->len() > in.size() && proto::fields(c->bytes()).has_value());
  }
  return 0;
}
