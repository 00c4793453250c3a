#include "lumra/engine/listen/speech.hpp"

#include "core/post.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/vad/overlap.hpp"

namespace lumra::engine::listen {

using core::post;

Speech::Speech(Outlets outlets, std::uint64_t first_id, bool same_language,
               const base::Clock& clock)
    : outlets_(std::move(outlets)),
      clock_(&clock),
      next_id_(first_id),
      same_language_(same_language) {}

void Speech::drop_open() {
  end_at.reset();
  if (!open_) return;
  post(outlets_.to_translator, core::ToTranslator{core::to_translator::Discard{next_id_}});
  post(outlets_.events, core::Event{core::event::Discard{next_id_}});
  ++next_id_;
  open_ = false;
}

void Speech::discard() { drop_open(); }

void Speech::music() {
  drop_open();
  post(outlets_.events, core::Event{core::event::Music{}});
}

void Speech::noise() {
  if (viewing())
    music();
  else
    drop_open();
}

void Speech::prepare(std::optional<std::string> ahead) {
  if (same_language_) return;
  core::to_translator::Prepare message;
  if (ahead) message.line = std::pair{next_id_, std::move(*ahead)};
  post(outlets_.to_translator, core::ToTranslator{std::move(message)});
}

core::Speaker Speech::speaker_now() const {
  if (speaker) return {true, *speaker};
  if (outlets_.guess) {
    std::lock_guard lock(outlets_.guess->mutex);
    if (outlets_.guess->guess && outlets_.guess->guess->first == next_id_)
      return {true, outlets_.guess->guess->second};
  }
  return {};
}

void Speech::partial_drafted(const std::string& stable, const std::string& tail, bool skip_draft,
                             const spoken::Languages& languages, bool with_tail,
                             std::optional<base::Instant> heard_at, float seconds) {
  if (stable.empty() && tail.empty()) return;
  const core::Speaker who = speaker_now();
  const bool unchanged = last_ && last_->id == next_id_ && last_->stable == stable &&
                         last_->tail == tail && last_->languages == languages &&
                         last_->speaker == who;
  if (unchanged && same_language_) return;
  if (!unchanged) last_ = Partial{stable, tail, who, languages, next_id_};
  if (!same_language_) {
    if (!skip_draft) {
      std::string text = stable;
      if (with_tail && !tail.empty())
        text = std::string(base::text::trim(stable + " " + tail));
      post(outlets_.to_translator,
           core::ToTranslator{core::to_translator::Draft{std::move(text), who, heard_at,
                                                         next_id_, seconds}});
    }
    if (unchanged) return;
  } else if (!stable.empty()) {
    core::event::Draft draft;
    draft.id = next_id_;
    draft.source = stable;
    draft.target = stable;
    draft.speaker = who;
    draft.lang = {languages.source, languages.source};
    post(outlets_.events, core::Event{std::move(draft)});
  }
  post(outlets_.events,
       core::Event{core::event::Partial{next_id_, stable, tail, who,
                                        {languages.source, languages.target}}});
  open_ = true;
}

void Speech::sentence(const std::string& text, std::vector<std::string> unsure,
                      std::vector<float> audio, std::uint64_t start, base::Instant ready,
                      spoken::Routing routing, const spoken::Languages& languages) {
  if (text.empty()) {
    drop_open();
    return;
  }
  const bool view = viewing();
  bool overlap = false;
  if (!view) {
    auto measured = vad::Overlap::of(audio);
    overlap = measured.overlapping >= 5 &&
              static_cast<double>(measured.overlapping) >= 0.03 * measured.counted;
  }
  const std::uint64_t end = end_at ? *end_at : start + audio.size();
  end_at.reset();
  const bool was_guessed = guessed;
  guessed = false;
  const bool marked = was_guessed && marks::words(text) >= 4 && !marks::is_back_channel(text);
  unsure = unsure_.admit(std::move(unsure));
  const double from = static_cast<double>(start) / 16000.0;
  const double to = static_cast<double>(end) / 16000.0;
  post(outlets_.events, core::Event{core::event::Heard{next_id_, from, to, marked}});
  if (outlets_.to_speakers) {
    if (view) audio.clear();
    post(*outlets_.to_speakers,
         core::ToSpeakers{core::to_speakers::LineAudio{std::move(audio), next_id_}});
  }
  core::HeardLine line;
  line.text = text;
  line.unsure = std::move(unsure);
  if (speaker) line.speaker = {true, *speaker};
  line.heard_at = ready;
  line.sent_at = clock_->now();
  line.span = std::pair{from, to};
  line.guessed = marked;
  line.id = next_id_;
  switch (routing) {
    case spoken::Routing::Shown:
      line.language = languages.source;
      break;
    case spoken::Routing::Other:
      if (auto p = spoken::pack_into(languages.source, languages.target)) line.pair = p->name;
      break;
    case spoken::Routing::Back:
      line.other_side = true;
      break;
    default:
      break;
  }
  line.overlapping = overlap;
  post(outlets_.to_translator, core::ToTranslator{core::to_translator::Line{std::move(line)}});
  ++next_id_;
  open_ = false;
}

std::string sentence_start(std::string_view text, bool after_end) {
  if (!after_end || text.empty()) return std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t here = pos;
    char32_t c = base::text::next_char(text, pos);
    if (!base::text::is_white_space(c)) {
      pos = here;
      break;
    }
  }
  if (pos >= text.size()) return std::string(text);
  const std::size_t first_at = pos;
  std::size_t scan = pos;
  const char32_t first = base::text::next_char(text, scan);
  const std::size_t after_first = scan;
  if (!base::text::is_lowercase(first)) return std::string(text);
  while (scan < text.size()) {
    char32_t c = base::text::next_char(text, scan);
    if (base::text::is_white_space(c)) break;
    if (base::text::is_uppercase(c)) return std::string(text);
  }
  std::string out(text.substr(0, first_at));
  out += base::text::to_utf8(base::text::upper_char(first));
  out += text.substr(after_first);
  return out;
}

bool ends_a_sentence(std::string_view text) {
  std::string_view t = base::text::trim_end(text);
  while (!t.empty()) {
    std::size_t pos = t.size();
    char32_t c = base::text::prev_char(t, pos);
    if (c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u2019' || c == U'\u201D') {
      t = t.substr(0, pos);
      continue;
    }
    break;
  }
  if (t.empty() || t.ends_with("...")) return false;
  std::size_t pos = t.size();
  char32_t c = base::text::prev_char(t, pos);
  return c == U'.' || c == U'?' || c == U'!' || c == U'。' || c == U'？' || c == U'！';
}

void ask_who(bool viewing, const std::optional<core::SpeakerSender>& speakers, Asked& asked,
             std::uint64_t id, std::span<const float> audio) {
  if (!speakers || audio.size() < 24000 || viewing) return;
  if (asked.any && asked.id == id && audio.size() < asked.samples + 24000) return;
  asked = {id, audio.size(), true};
  post(*speakers, core::ToSpeakers{core::to_speakers::Guess{
                      std::vector<float>(audio.begin(), audio.end()), id}});
}

void said_mine(const core::EngineConfig& config, asr::Recognizer& recognizer,
               std::string_view language, std::string_view text) {
  if (!config.microphone || !config.microphone->lends) return;
  if (config.family_in_force() != core::Family::Whisper) return;
  recognizer.set_context(language, text);
}

}  // namespace lumra::engine::listen
