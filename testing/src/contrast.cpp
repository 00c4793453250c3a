#include "lumra/testing/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace lumra::testing {
namespace {

double luminance(double r, double g, double b) {
  auto f = [](double v) {
    v /= 255;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}

// A text's box in a picture's pixels, its inner part: its edge may take in a neighbour's
// border or a rounded corner. Empty where the picture does not hold it.
struct Box {
  int x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Box inner(const ScreenImage& shot, double scale, const nlohmann::json& box) {
  return {std::max(0, int(std::ceil(box[0].get<double>() * scale)) + 1),
          std::max(0, int(std::ceil(box[1].get<double>() * scale)) + 1),
          std::min(shot.width, int(std::floor(box[2].get<double>() * scale)) - 1),
          std::min(shot.height, int(std::floor(box[3].get<double>() * scale)) - 1)};
}

int packed(ScreenImage::Rgb p) { return (p.r << 16) | (p.g << 8) | p.b; }

// The colour most of a box shows: strokes of text cover far less of it than what they
// stand on.
int most_of(const ScreenImage& shot, const Box& b) {
  std::map<int, int> counts;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) ++counts[packed(shot.at(x, y))];
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace

nlohmann::json alike_in(const ScreenImage& first, const ScreenImage& second, double scale,
                        const nlohmann::json& texts) {
  nlohmann::json out = nlohmann::json::array();
  if (!texts.is_array() || first.width != second.width || first.height != second.height) return out;
  for (const nlohmann::json& t : texts) {
    const Box b = inner(first, scale, t.at("box"));
    if (b.empty()) continue;
    long other = 0;
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) other += packed(first.at(x, y)) != packed(second.at(x, y));
    const long all = long(b.x1 - b.x0) * (b.y1 - b.y0);
    if (other * 50 <= all && most_of(first, b) == most_of(second, b)) out.push_back(t);
  }
  return out;
}

std::vector<Contrast> contrasts_on(const ScreenImage& shot, double scale,
                                   const nlohmann::json& texts) {
  std::vector<Contrast> out;
  if (!texts.is_array()) return out;
  for (const nlohmann::json& t : texts) {
    const Box b = inner(shot, scale, t.at("box"));
    if (b.empty()) continue;
    const auto& colour = t.at("colour");
    const int most = most_of(shot, b);
    const double bg[3] = {double(most >> 16), double((most >> 8) & 0xff), double(most & 0xff)};
    const double a = colour[3].get<double>();
    double fg[3];
    for (int k = 0; k < 3; ++k) fg[k] = colour[k].get<double>() * a + bg[k] * (1 - a);
    const double l1 = luminance(fg[0], fg[1], fg[2]), l2 = luminance(bg[0], bg[1], bg[2]);
    out.push_back({t.at("words").get<std::string>(), t.at("where").get<std::string>(),
                   (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05), a});
  }
  return out;
}

std::string low_contrast(const Contrast& c) {
  char figure[16];
  std::snprintf(figure, sizeof figure, "%.2f", c.ratio);
  return std::string("contrast ") + figure + ": " + c.words + " in " + c.where;
}

std::vector<std::string> low_contrast_on(const ScreenImage& shot, double scale,
                                         const nlohmann::json& texts) {
  std::vector<std::string> out;
  for (const Contrast& c : contrasts_on(shot, scale, texts)) {
    if (c.ratio >= 4.5) continue;
    std::string line = low_contrast(c);
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace lumra::testing
