#include "viewing/media.hpp"

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/library.hpp"
#include "lumra/base/text.hpp"
#include "viewing/frame_floats.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kBuffer = 64 * 1024;
constexpr auto kReportEvery = 250ms;
// The whole output is held once, never moved while it grows.
constexpr std::size_t kMostOutput = static_cast<std::size_t>((kLongest + 1) * kRate);

// FFmpeg is opened when a file is first read, not at the program's start (see
// base::Library): its libraries bring dozens of codecs whose symbols the start would
// resolve for nothing.
// clang-format off
#define LUMRA_AVFORMAT_FUNCTIONS(X) \
  X(av_log_set_level)               \
  X(av_malloc)                      \
  X(av_free)                        \
  X(av_freep)                       \
  X(avio_alloc_context)             \
  X(avio_context_free)              \
  X(avformat_alloc_context)         \
  X(avformat_open_input)            \
  X(avformat_find_stream_info)      \
  X(avformat_close_input)           \
  X(av_read_frame)                  \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)                \
  X(av_frame_alloc)                 \
  X(av_frame_free)                  \
  X(av_frame_unref)                 \
  X(av_channel_layout_compare)      \
  X(av_channel_layout_copy)         \
  X(av_channel_layout_uninit)       \
  X(avcodec_find_decoder)           \
  X(avcodec_alloc_context3)         \
  X(avcodec_parameters_to_context)  \
  X(avcodec_open2)                  \
  X(avcodec_send_packet)            \
  X(avcodec_receive_frame)          \
  X(avcodec_free_context)
#define LUMRA_SWRESAMPLE_FUNCTIONS(X) \
  X(swr_alloc_set_opts2)              \
  X(swr_init)                         \
  X(swr_convert)                      \
  X(swr_get_out_samples)              \
  X(swr_free)
// clang-format on

#define LUMRA_FFMPEG_FUNCTIONS(X) LUMRA_AVFORMAT_FUNCTIONS(X) LUMRA_SWRESAMPLE_FUNCTIONS(X)
LUMRA_LIBRARY_TABLE(Ffmpeg, LUMRA_FFMPEG_FUNCTIONS)

std::expected<Ffmpeg, base::Error> load_ffmpeg() {
  // The container library brings the codecs' and the utilities' with it.
  LUMRA_TRY(format, base::Library::open("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)));
  LUMRA_TRY(resample,
            base::Library::open("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)));
  LUMRA_TRY(f, Ffmpeg::from({&*format, &*resample}));
  // FFmpeg's own lines would repeat for every damaged packet of a broken file.
  f->av_log_set_level(AV_LOG_FATAL);
  return std::move(*f);
}

const std::expected<Ffmpeg, base::Error>& loaded_ffmpeg() {
  static const std::expected<Ffmpeg, base::Error> loaded = [] {
    auto f = load_ffmpeg();
    if (!f) base::diag("media", "FFmpeg cannot be used: " + f.error().message());
    return f;
  }();
  return loaded;
}

// Only once `loaded_ffmpeg()` holds the functions.
const Ffmpeg& ff() { return *loaded_ffmpeg(); }

std::unexpected<std::string> failure(const char* text) {
  return std::unexpected(std::string(text));
}

int read_fd(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  while (true) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// A media file may name others (playlists, segment lists, references); only the file
// that was picked is read.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The opened file, its container reader and the chosen audio track.
struct Media {
  base::Fd file;
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVStream* track = nullptr;

  Media() = default;
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;
  ~Media() {
    ff().avformat_close_input(&format);
    if (io) ff().av_freep(&io->buffer);
    ff().avio_context_free(&io);
  }
};

bool usable(const AVStream* s) {
  const auto* p = s->codecpar;
  return p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE &&
         p->sample_rate > 0;
}

std::expected<std::unique_ptr<Media>, std::string> open(const fs::path& path) {
  if (!loaded_ffmpeg()) return failure("unsupported");
  auto file = base::open_regular(path);
  if (!file) return failure("unreadable");
  auto m = std::make_unique<Media>();
  m->file = std::move(*file);
  m->fd = m->file.get();
  auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(kBuffer));
  if (!buffer) return failure("unsupported");
  m->io = ff().avio_alloc_context(buffer, kBuffer, 0, &m->fd, read_fd, nullptr, seek_fd);
  if (!m->io) {
    ff().av_free(buffer);
    return failure("unsupported");
  }
  m->format = ff().avformat_alloc_context();
  if (!m->format) return failure("unsupported");
  m->format->pb = m->io;
  m->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  m->format->io_open = refuse_open;
  // The name only hints at the container by its extension.
  const std::string name = path.filename().string();
  const std::string hint = base::text::is_valid_utf8(name) ? name : "";
  if (ff().avformat_open_input(&m->format, hint.c_str(), nullptr, nullptr) < 0)
    return failure("unsupported");  // the context is freed by the failed open
  if (ff().avformat_find_stream_info(m->format, nullptr) < 0) return failure("unsupported");
  for (unsigned i = 0; i < m->format->nb_streams && !m->track; ++i) {
    AVStream* s = m->format->streams[i];
    if ((s->disposition & AV_DISPOSITION_DEFAULT) && usable(s)) m->track = s;
  }
  for (unsigned i = 0; i < m->format->nb_streams && !m->track; ++i)
    if (usable(m->format->streams[i])) m->track = m->format->streams[i];
  if (!m->track) return failure("no-audio");
  return m;
}

std::optional<double> stated_length(const Media& m) {
  if (m.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  if (m.track->duration != AV_NOPTS_VALUE && m.track->duration >= 0)
    return static_cast<double>(m.track->duration) * av_q2d(m.track->time_base);
  if (m.format->duration != AV_NOPTS_VALUE && m.format->duration >= 0)
    return static_cast<double>(m.format->duration) / AV_TIME_BASE;
  return std::nullopt;
}

struct Codec {
  AVCodecContext* context = nullptr;
  AVPacket* packet = ff().av_packet_alloc();
  AVFrame* frame = ff().av_frame_alloc();
  FrameFloats floats;

  Codec() = default;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec() {
    ff().av_frame_free(&frame);
    ff().av_packet_free(&packet);
    ff().avcodec_free_context(&context);
  }
};

// Where the container's clock starts; positions are counted from there.
double clock_start(const Media& m) {
  const std::int64_t start = m.format->start_time;
  return start == AV_NOPTS_VALUE || start < 0 ? 0.0 : static_cast<double>(start) / AV_TIME_BASE;
}

class Decoding {
 public:
  Decoding(Media& media, Codec& codec, Mix& mix, int rate)
      : media_(media), codec_(codec), mix_(mix), rate_(rate), start_(clock_start(media)) {}

  // Takes every frame the decoder has ready; an error text when decoding must stop.
  std::optional<std::string> drain() {
    while (true) {
      const int got = ff().avcodec_receive_frame(codec_.context, codec_.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return std::nullopt;
      if (got == AVERROR_INVALIDDATA) continue;  // a damaged packet costs its own audio
      if (got < 0) return "unsupported";
      auto placed = place(*codec_.frame);
      const bool converted = codec_.floats.convert(*codec_.frame, rate_);
      const auto channels = static_cast<std::size_t>(codec_.frame->ch_layout.nb_channels);
      ff().av_frame_unref(codec_.frame);
      if (placed) return placed;
      if (!converted) return "unsupported";
      mix_.add(codec_.floats.floats(), channels);
      if (mix_.seconds() > kLongest) return "too-long";
    }
  }

 private:
  // Silence before a frame that starts well after the audio so far.
  std::optional<std::string> place(const AVFrame& f) {
    const std::int64_t ts = f.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return std::nullopt;
    const double t = static_cast<double>(ts) * av_q2d(media_.track->time_base) - start_;
    if (!(t > 0)) return std::nullopt;
    // Checked before any silence is made: one wild timestamp must not ask for hours.
    if (t > kLongest) return "too-long";
    if (!mix_.pad_to(static_cast<std::uint64_t>(std::llround(t * rate_)))) return "too-long";
    return std::nullopt;
  }

  Media& media_;
  Codec& codec_;
  Mix& mix_;
  int rate_;
  double start_;
};

}  // namespace

FrameFloats::~FrameFloats() {
  if (!resampler_ && layout_.nb_channels == 0) return;
  ff().swr_free(&resampler_);
  ff().av_channel_layout_uninit(&layout_);
}

bool FrameFloats::convert(const AVFrame& f, int to_rate) {
  interleaved_.clear();
  const int channels = f.ch_layout.nb_channels;
  if (channels <= 0 || f.nb_samples <= 0) return channels > 0;
  if (!resampler_ || f.format != format_ || f.sample_rate != rate_ ||
      ff().av_channel_layout_compare(&f.ch_layout, &layout_) != 0) {
    ff().swr_free(&resampler_);
    ff().av_channel_layout_uninit(&layout_);
    if (ff().av_channel_layout_copy(&layout_, &f.ch_layout) < 0) return false;
    format_ = f.format;
    rate_ = f.sample_rate;
    if (ff().swr_alloc_set_opts2(&resampler_, &layout_, AV_SAMPLE_FMT_FLT, to_rate, &layout_,
                                 static_cast<AVSampleFormat>(f.format), f.sample_rate, 0,
                                 nullptr) < 0 ||
        ff().swr_init(resampler_) < 0)
      return false;
  }
  const int room = ff().swr_get_out_samples(resampler_, f.nb_samples);
  if (room < 0) return false;
  interleaved_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels));
  auto* out = reinterpret_cast<std::uint8_t*>(interleaved_.data());
  const int made = ff().swr_convert(
      resampler_, &out, room, const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
  if (made < 0) {
    interleaved_.clear();
    return false;
  }
  interleaved_.resize(static_cast<std::size_t>(made) * static_cast<std::size_t>(channels));
  return true;
}

std::expected<std::optional<double>, std::string> probe(const fs::path& path) {
  auto media = open(path);
  if (!media) return std::unexpected(media.error());
  return stated_length(**media);
}

std::expected<std::vector<float>, std::string> decode(const fs::path& path,
                                                      const std::atomic<bool>& cancel,
                                                      const std::function<void(double)>& progress,
                                                      const base::Clock& clock) {
  std::optional<Mix> mix;
  {
    auto media = open(path);
    if (!media) return std::unexpected(media.error());
    Media& m = **media;
    const int rate = m.track->codecpar->sample_rate;
    if (rate <= 0) return failure("no-audio");
    Codec codec;
    const AVCodec* decoder = ff().avcodec_find_decoder(m.track->codecpar->codec_id);
    if (!decoder || !codec.packet || !codec.frame) return failure("unsupported");
    codec.context = ff().avcodec_alloc_context3(decoder);
    if (!codec.context ||
        ff().avcodec_parameters_to_context(codec.context, m.track->codecpar) < 0 ||
        ff().avcodec_open2(codec.context, decoder, nullptr) < 0)
      return failure("unsupported");
    mix = Mix::make(static_cast<std::uint32_t>(rate));
    if (!mix) return failure("unsupported");
    if (cancel.load()) return failure("cancelled");
    Decoding decoding(m, codec, *mix, rate);
    auto reported = clock.now();
    while (true) {
      const int read = ff().av_read_frame(m.format, codec.packet);
      if (read == AVERROR_EOF) break;
      if (read < 0) return failure("unsupported");
      if (codec.packet->stream_index == m.track->index) {
        const int sent = ff().avcodec_send_packet(codec.context, codec.packet);
        ff().av_packet_unref(codec.packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA) return failure("unsupported");
        if (auto stop = decoding.drain()) return std::unexpected(*stop);
        if (progress && clock.now() - reported >= kReportEvery) {
          reported = clock.now();
          progress(mix->seconds());
        }
      } else {
        ff().av_packet_unref(codec.packet);
      }
      if (cancel.load()) return failure("cancelled");
    }
    // The decoder's last frames.
    if (ff().avcodec_send_packet(codec.context, nullptr) >= 0) {
      if (auto stop = decoding.drain()) return std::unexpected(*stop);
    }
  }
  auto samples = mix->finish();
  if (samples.empty()) return failure("no-audio");
  return samples;
}

std::optional<Mix> Mix::make(std::uint32_t rate) {
  auto resampler = audio::Resampler::make(rate, kRate);
  if (!resampler) return std::nullopt;
  return Mix(std::move(*resampler), rate);
}

Mix::Mix(audio::Resampler resampler, std::uint32_t rate)
    : resampler_(std::move(resampler)), rate_(rate) {
  // Reserved, not touched: only the pages the samples fill become resident.
  out_.reserve(kMostOutput);
}

bool Mix::pad_to(std::uint64_t position) {
  if (static_cast<double>(position) / rate_ > kLongest) return false;
  if (position <= total_ || static_cast<double>(position - total_) <= kLeastGap * rate_)
    return true;
  // In steps of a second, so a long gap never needs a long block.
  while (total_ < position) {
    const auto step = std::min<std::uint64_t>(position - total_, rate_);
    block_.assign(static_cast<std::size_t>(step), 0.0f);
    resample(block_);
  }
  return true;
}

void Mix::add(std::span<const float> interleaved, std::size_t channels) {
  if (channels == 0) return;
  const std::size_t frames = interleaved.size() / channels;
  block_.resize(frames);
  const float share = 1.0f / static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    block_[i] = sum * share;
  }
  resample(block_);
}

void Mix::resample(std::span<const float> block) {
  total_ += block.size();
  resampler_.process(block, out_);
}

std::vector<float> Mix::finish() {
  resampler_.finish(out_);
  return std::move(out_);
}

}  // namespace lumra::viewing
