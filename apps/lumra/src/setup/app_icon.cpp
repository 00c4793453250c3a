#include "setup/app_icon.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>

#include "lumra/base/text.hpp"

namespace lumra::setup::app_icon {

namespace {

constexpr std::uint32_t kSide = 32;
constexpr std::size_t kMemoryLimit = 64 * 1024 * 1024;

template <class T>
struct GFree {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GFree<T>>;

struct Reading {
  std::string_view bytes;
  std::size_t at = 0;
};

void read_from(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reading*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->at < n) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

void write_to(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

void no_warnings(png_structp, png_const_charp) {}

// A desktop entry whose program is the path (or, failing that, has its file name).
GPtr<GIcon> entry_icon(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  const std::string name = path.filename().string();
  GList* all = g_app_info_get_all();
  GIcon* by_path = nullptr;
  GIcon* by_name = nullptr;
  for (GList* l = all; l && !by_path; l = l->next) {
    GAppInfo* info = G_APP_INFO(l->data);
    const char* exe = g_app_info_get_executable(info);
    GIcon* icon = g_app_info_get_icon(info);
    if (!exe || !icon) continue;
    std::filesystem::path program = exe;
    if (!program.is_absolute()) {
      char* found = g_find_program_in_path(exe);
      if (found) program = found;
      g_free(found);
    }
    std::error_code pec;
    const auto program_real = std::filesystem::canonical(program, pec);
    if (!ec && !pec && program_real == real)
      by_path = icon;
    else if (!by_name && program.filename() == name)
      by_name = icon;
  }
  GIcon* chosen = by_path ? by_path : by_name;
  if (chosen) g_object_ref(chosen);
  g_list_free_full(all, g_object_unref);
  return GPtr<GIcon>(chosen);
}

// The icon the system shows for a path: its desktop entry's, else its file type's.
GPtr<GIcon> icon_for(const std::string& path) {
  if (path.ends_with(".desktop")) {
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (info) {
      if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get())))
        return GPtr<GIcon>(G_ICON(g_object_ref(icon)));
    }
  }
  if (auto icon = entry_icon(path)) return icon;
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    if (GIcon* icon = g_file_info_get_icon(info.get()))
      return GPtr<GIcon>(G_ICON(g_object_ref(icon)));
  }
  char* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  GPtr<GIcon> icon(g_content_type_get_icon(type));
  g_free(type);
  return icon;
}

}  // namespace

std::optional<std::string> system_icon_png(std::string_view path) {
  const std::string valid = base::text::make_valid_utf8(path);
  GPtr<GIcon> icon = icon_for(valid);
  if (!icon) return std::nullopt;
  // A theme of its own for every call: nothing is shared with the windows' thread.
  GPtr<GtkIconTheme> theme(gtk_icon_theme_new());
  gtk_icon_theme_set_custom_theme(theme.get(), "Adwaita");
  GPtr<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(theme.get(), icon.get(), kSide,
                                                         static_cast<GtkIconLookupFlags>(0)));
  if (!found) return std::nullopt;
  GPtr<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.get(), nullptr));
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr))
    return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::optional<Image> decode_png(std::string_view bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, no_warnings);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  Reading reading{bytes};
  Image image;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> decoded;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reading, read_from);
  png_set_chunk_malloc_max(png, kMemoryLimit);
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_set_tRNS_to_alpha(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  const int type = png_get_color_type(png, info);
  const int channels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) != 8 || row_bytes != std::size_t(w) * channels ||
      row_bytes * h > kMemoryLimit || std::size_t(w) * h * 4 > kMemoryLimit)
    png_error(png, "too large or unsupported");
  decoded.resize(row_bytes * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = decoded.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  image.width = w;
  image.height = h;
  image.rgba.resize(std::size_t(w) * h * 4);
  const std::size_t pixels = std::size_t(w) * h;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = decoded.data() + i * channels;
    std::uint8_t* d = image.rgba.data() + i * 4;
    switch (type) {
      case PNG_COLOR_TYPE_GRAY:
        d[0] = d[1] = d[2] = s[0], d[3] = 255;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        d[0] = d[1] = d[2] = s[0], d[3] = s[1];
        break;
      case PNG_COLOR_TYPE_RGB:
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        std::memcpy(d, s, 4);
        break;
      default:
        return std::nullopt;  // still indexed
    }
  }
  return image;
}

std::optional<Image> fit(const Image& image) {
  const std::size_t w = image.width, h = image.height;
  if (image.rgba.size() != w * h * 4) return std::nullopt;
  if (w == h && w <= kSide) {
    if (w == 0) return std::nullopt;
    return image;
  }
  Image out{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 0)};
  auto span = [](std::size_t length, std::size_t i) {
    const std::size_t from = length * i / kSide;
    const std::size_t to = std::min(length, std::max(length * (i + 1) / kSide, from + 1));
    return std::pair{from, to};
  };
  for (std::size_t i = 0; i < kSide; ++i) {
    const auto [y0, y1] = span(h, i);
    if (y0 >= y1) continue;  // stays transparent black
    for (std::size_t j = 0; j < kSide; ++j) {
      const auto [x0, x1] = span(w, j);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      std::uint64_t count = 0;
      for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x, ++count)
          for (int c = 0; c < 4; ++c) sum[c] += image.rgba[(y * w + x) * 4 + c];
      if (count == 0) continue;
      for (int c = 0; c < 4; ++c)
        out.rgba[(i * kSide + j) * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  return out;
}

std::optional<std::string> encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, no_warnings);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_bytep> rows(image.height);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, write_to, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t(y) * image.width * 4);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::string> data_url_of_png(std::string_view png) {
  auto image = decode_png(png);
  if (!image) return std::nullopt;
  auto fitted = fit(*image);
  if (!fitted) return std::nullopt;
  auto encoded = encode_png(*fitted);
  if (!encoded) return std::nullopt;
  return "data:image/png;base64," + base::text::to_base64(*encoded);
}

std::optional<std::string> data_url(std::string_view path) {
  auto png = system_icon_png(path);
  if (!png) return std::nullopt;
  return data_url_of_png(*png);
}

}  // namespace lumra::setup::app_icon
