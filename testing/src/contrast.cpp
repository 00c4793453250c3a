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

}  // namespace

std::vector<std::string> low_contrast_on(const ScreenImage& shot, double scale,
                                         const nlohmann::json& texts) {
  std::vector<std::string> out;
  if (!texts.is_array()) return out;
  for (const nlohmann::json& t : texts) {
    const auto& box = t.at("box");
    const auto& colour = t.at("colour");
    // The box's inner pixels: its edge may take in a neighbour's border or a rounded corner.
    const int x0 = std::max(0, int(std::ceil(box[0].get<double>() * scale)) + 1);
    const int y0 = std::max(0, int(std::ceil(box[1].get<double>() * scale)) + 1);
    const int x1 = std::min(shot.width, int(std::floor(box[2].get<double>() * scale)) - 1);
    const int y1 = std::min(shot.height, int(std::floor(box[3].get<double>() * scale)) - 1);
    if (x1 <= x0 || y1 <= y0) continue;
    // Strokes of text cover far less of their box than what they stand on.
    std::map<int, int> counts;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const auto p = shot.at(x, y);
        ++counts[(p.r << 16) | (p.g << 8) | p.b];
      }
    const int most =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    const double bg[3] = {double(most >> 16), double((most >> 8) & 0xff), double(most & 0xff)};
    const double a = colour[3].get<double>();
    double fg[3];
    for (int k = 0; k < 3; ++k) fg[k] = colour[k].get<double>() * a + bg[k] * (1 - a);
    const double l1 = luminance(fg[0], fg[1], fg[2]), l2 = luminance(bg[0], bg[1], bg[2]);
    const double ratio = (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
    if (ratio >= 4.5) continue;
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.2f", ratio);
    std::string line = std::string("contrast ") + figure + ": " + t.at("words").get<std::string>() +
                       " in " + t.at("where").get<std::string>();
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace lumra::testing
