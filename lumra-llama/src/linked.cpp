#include "linked.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <limits>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/base_model.hpp"
#include "prompt.hpp"

namespace lumra::llama {
namespace {

constexpr std::int32_t kChunk = 2048;

struct Models {
  std::mutex mu;
  std::condition_variable freed;
  std::size_t count = 0;
};

Models& models() {
  static Models m;
  return m;
}

// Bytes from `from` on that form complete UTF-8 sequences, up to the first that does
// not (yet).
std::size_t valid_prefix(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) break;
    if (!base::text::is_valid_utf8(s.substr(i, n))) break;
    i += n;
  }
  return i;
}

std::string lossy(std::string_view bytes) { return base::text::make_valid_utf8(bytes); }

}  // namespace

Alive::Alive() {
  std::lock_guard lk(models().mu);
  ++models().count;
}

Alive::~Alive() {
  std::lock_guard lk(models().mu);
  if (models().count > 0) --models().count;
  if (models().count == 0) models().freed.notify_all();
}

bool wait_freed(std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(models().mu);
  return models().freed.wait_until(lk, deadline, [] { return models().count == 0; });
}

LinkedConfig linked_config(const ServerConfig& config) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  LinkedConfig c;
  c.model = config.model;
  c.n_gpu_layers = static_cast<std::int32_t>(std::min(config.gpu_layers, kMax));
  c.threads = config.threads <= kMax ? static_cast<std::int32_t>(config.threads) : 4;
  c.n_ctx = config.context;
  c.quiet = true;
  return c;
}

// --- ffi -------------------------------------------------------------------------

namespace ffi {

std::optional<std::string> init(bool quiet) {
  static std::mutex init_mu;
  static bool done = false;
  std::lock_guard lk(init_mu);
  if (done) return std::nullopt;
  if (const char* error = ll_init(quiet)) return std::string(error);
  done = true;
  return std::nullopt;
}

std::unique_ptr<Model> Model::load(const std::filesystem::path& path, std::int32_t gpu_layers,
                                   const StopFlag& stop) {
  const std::string& p = path.native();
  if (!base::text::is_valid_utf8(p) || p.find('\0') != std::string::npos) return nullptr;
  ll_model* m = ll_model_load(p.c_str(), gpu_layers, &stop);
  if (!m) return nullptr;
  return std::unique_ptr<Model>(new Model(m));
}

Model::~Model() { ll_model_free(model_); }

std::vector<std::int32_t> Model::tokenize(std::string_view text, bool add_special,
                                          bool parse_special) const {
  if (text.size() >= (std::size_t{1} << 31)) return {};
  std::vector<std::int32_t> out(text.size() + 2);
  for (;;) {
    std::int32_t n =
        ll_tokenize(model_, text.data(), static_cast<std::int32_t>(text.size()), add_special,
                    parse_special, out.data(), static_cast<std::int32_t>(out.size()));
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    if (n == std::numeric_limits<std::int32_t>::min()) return {};
    out.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
}

std::string Model::piece(std::int32_t token) const {
  std::string out(32, '\0');
  for (;;) {
    std::int32_t n = ll_piece(model_, token, out.data(), static_cast<std::int32_t>(out.size()));
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
}

}  // namespace ffi

// --- loading ---------------------------------------------------------------------

std::expected<std::unique_ptr<Linked>, Error> Linked::load_with(const LinkedConfig& config,
                                                                const StopFlag& stop) {
  if (auto error = ffi::init(config.quiet))
    return std::unexpected(Error::server(fmt::format("llama.cpp cannot be opened: {}", *error)));
  std::unique_ptr<Linked> l(new Linked());
  State& s = l->state_;
  s.model = ffi::Model::load(config.model, config.n_gpu_layers, stop);
  if (!s.model) {
    if (stop.load()) return std::unexpected(Error::stopped());
    return std::unexpected(Error::server(fmt::format("cannot load {}", config.model.string())));
  }
  s.abort = l->abort_;
  s.context = ll_context_new(s.model->get(), config.n_ctx, config.threads, l->abort_.get());
  if (!s.context) return std::unexpected(Error::server("cannot make a context for the model"));
  std::int32_t* ids[] = {&s.channel_open, &s.thought, &s.channel_close};
  const char* texts[] = {"<|channel>", "thought", "<channel|>"};
  for (int i = 0; i < 3; ++i) {
    auto t = s.model->tokenize(texts[i], false, true);
    if (t.size() != 1) {
      return std::unexpected(Error::server(fmt::format("the model has no {} token", texts[i])));
    }
    *ids[i] = t[0];
  }
  s.n_ctx = config.n_ctx;
  s.threads = config.threads;
  return l;
}

void register_linked() { set_in_process(in_process::load); }

namespace in_process {
std::expected<std::unique_ptr<InProcessModel>, Error> load(const ServerConfig& config,
                                                           const StopFlag& stop) {
  LUMRA_TRY(linked, Linked::load_with(linked_config(config), stop));
  return std::unique_ptr<InProcessModel>(std::move(*linked));
}
}  // namespace in_process

// --- answering -------------------------------------------------------------------

State::~State() {
  ll_context_free(context);
  model.reset();
  tokens.clear();
}

Error State::failed(std::int32_t status) {
  ll_forget_from(context, 0);
  tokens.clear();
  if (status == 2) return Error::stopped();
  return Error::request(fmt::format("llama_decode failed ({})", status));
}

std::string finished(std::string_view prefill, std::string_view bytes) {
  std::string out(prefill);
  out += lossy(bytes);
  constexpr std::string_view kEnd = "<end_of_turn>";
  for (std::size_t at; (at = out.find(kEnd)) != std::string::npos;) out.erase(at, kEnd.size());
  return std::string(base::text::trim(out));
}

MaybeAnswer State::reply(Messages messages, std::uint32_t max_tokens, const OnPiece& on_piece,
                         const Until& until, float& speed) {
  using translate::translator::ChatRole;
  if (until()) return std::optional<std::string>();
  std::string prefill;
  if (!messages.empty() && messages.back().role == ChatRole::Assistant) {
    prefill = messages.back().content;
  }

  // Requests that are not translations run without the adapter; switching either way
  // empties the cache, whose positions were computed with the other weights.
  const bool wanted = wants_base_model();
  if (wanted != base) {
    tokens.clear();
    if (ll_forget_from(context, 0) != 0) {
      return std::unexpected(Error::request("cannot clear the prompt cache"));
    }
    if (ll_context_use_adapter(context, model->get(), !wanted) != 0) {
      return std::unexpected(Error::request("cannot change the adapter"));
    }
    base = wanted;
  }

  const std::vector<std::int32_t> prompt = model->tokenize(prompt::gemma4(messages), true, true);
  const std::uint32_t n_ctx_now = ll_n_ctx(context);
  if (std::uint64_t{n_ctx_now} < prompt.size() + std::uint64_t{max_tokens}) {
    return std::unexpected(
        Error::request(fmt::format("{} prompt tokens and {} to generate do not fit in {}",
                                   prompt.size(), max_tokens, n_ctx_now)));
  }

  // At least the last prompt token is decoded again, so fresh logits exist.
  std::size_t common = 0;
  while (common < tokens.size() && common < prompt.size() && tokens[common] == prompt[common]) {
    ++common;
  }
  std::size_t keep = prompt.empty() ? 0 : std::min(common, prompt.size() - 1);
  if (ll_forget_from(context, static_cast<std::int32_t>(keep)) != 0) {
    tokens.clear();
    if (ll_forget_from(context, 0) != 0) {
      return std::unexpected(Error::request("cannot clear the prompt cache"));
    }
    keep = 0;
  }
  tokens.resize(keep);

  const std::size_t rest = prompt.size() - keep;
  std::int32_t status =
      rest >= (std::size_t{1} << 31)
          ? -1
          : seams.decode(context, prompt.data() + keep, static_cast<std::int64_t>(rest), kChunk);
  if (status != 0) return std::unexpected(failed(status));
  tokens.insert(tokens.end(), prompt.begin() + static_cast<std::ptrdiff_t>(keep), prompt.end());

  ll_perf_reset(context);
  on_piece(prefill);

  enum class Mode { Normal, AfterOpen, InThought };
  Mode mode = Mode::Normal;
  bool force_close = false;
  std::string bytes;
  std::size_t passed = 0;
  for (std::uint32_t step = 0; step < max_tokens; ++step) {
    if (until()) return std::optional<std::string>();
    std::int32_t token = seams.greedy(context);
    if (token < 0) return std::unexpected(Error::request("no logits"));
    if (force_close) token = channel_close;
    if (ll_is_eog(model->get(), token)) break;
    bool ends = false;
    switch (mode) {
      case Mode::Normal:
        if (token == channel_open) {
          mode = Mode::AfterOpen;
        } else if (token == channel_close) {
          ends = true;
        } else {
          bytes += model->piece(token);
        }
        break;
      case Mode::AfterOpen:
        if (token == thought) {
          mode = Mode::InThought;
          force_close = true;
        } else if (token != channel_open) {
          ends = true;
        }
        break;
      case Mode::InThought:
        if (token == channel_close) mode = Mode::Normal;
        force_close = false;
        break;
    }
    if (ends) break;
    const std::size_t valid = valid_prefix(bytes, passed);
    if (valid > passed) {
      on_piece(std::string_view(bytes).substr(passed, valid - passed));
      passed = valid;
    }
    tokens.push_back(token);
    if (std::int32_t s = seams.decode(context, &tokens.back(), 1, kChunk); s != 0) {
      return std::unexpected(failed(s));
    }
  }

  double ms = 0;
  std::int32_t generated = 0;
  ll_perf(context, &ms, &generated);
  if (ms > 0 && generated > 0) speed = static_cast<float>(generated * 1000.0 / ms);
  if (passed < bytes.size()) on_piece(lossy(std::string_view(bytes).substr(passed)));
  return std::optional<std::string>(finished(prefill, bytes));
}

MaybeAnswer Linked::reply(Messages messages, std::uint32_t max_tokens, const OnPiece& on_piece,
                          const Until& until) {
  std::lock_guard lk(mu_);
  abort_->store(0);
  bool started = false;
  const OnPiece wrapped = [&](std::string_view piece) {
    if (!piece.empty()) started = true;
    if (on_piece) on_piece(piece);
  };
  const Until asked = [&] { return until && until(); };
  float speed = speed_.load();
  MaybeAnswer result = state_.reply(messages, max_tokens, wrapped, asked, speed);
  if (!result && result.error().kind() == Error::Kind::Request &&
      result.error().detail().starts_with("llama_decode failed") && !started) {
    // A context in doubt is replaced once, before anything reached the caller.
    state_.tokens.clear();
    state_.base = false;
    if (ll_context* fresh =
            ll_context_new(state_.model->get(), state_.n_ctx, state_.threads, abort_.get())) {
      ll_context_free(state_.context);
      state_.context = fresh;
      result = state_.reply(messages, max_tokens, wrapped, asked, speed);
    }
  }
  speed_.store(speed);
  abort_->store(0);
  return result;
}

Answer Linked::answer(Messages messages, std::uint32_t max_tokens, const OnPiece& on_piece) {
  LUMRA_TRY(r, reply(messages, max_tokens, on_piece, {}));
  if (!*r) return std::unexpected(Error::stopped());
  return std::move(**r);
}

Answer Linked::chat(Messages messages, std::uint32_t max_tokens) {
  return answer(messages, max_tokens, {});
}
Answer Linked::chat_streaming(Messages messages, std::uint32_t max_tokens,
                              const OnPiece& on_piece) {
  return answer(messages, max_tokens, on_piece);
}
MaybeAnswer Linked::chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                         const Until& until) {
  return reply(messages, max_tokens, {}, until);
}
MaybeAnswer Linked::chat_streaming_until(Messages messages, std::uint32_t max_tokens,
                                         const OnPiece& on_piece, const Until& until) {
  return reply(messages, max_tokens, on_piece, until);
}

void Linked::stop() { abort_->store(1); }

std::optional<float> Linked::generation_speed() {
  float v = speed_.load();
  if (v > 0) return v;
  return std::nullopt;
}

std::vector<std::int32_t> Linked::cached_tokens() {
  std::lock_guard lk(mu_);
  return state_.tokens;
}

}  // namespace lumra::llama
