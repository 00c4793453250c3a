// Installing a 200 MB model file from a store on the loopback interface (HTTPS with a
// certificate made for the run) against the curl program fetching the same file to disk,
// and our SHA-256 of that file against sha256sum. Each figure is the best of three.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "lumra/base/json.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "setup/catalogue.hpp"
#include "setup/fetch.hpp"
#include "setup/fetch_parts.hpp"

namespace fs = std::filesystem;
using lumra::base::Json;

namespace {

constexpr std::size_t kSize = 200 * 1000 * 1000;
constexpr int kRounds = 3;

std::string hex_sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

double best_seconds(const std::function<bool()>& once) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!once()) return -1;
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double mb_per_s(double seconds) { return kSize / 1e6 / seconds; }

}  // namespace

int main() {
  std::mt19937_64 rng(26);
  std::string body(kSize, '\0');
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(body.data() + i, &v, 8);
  }
  const std::string digest = hex_sha256(body);

  lumra::testing::LoopbackServer server(
      {.tls = true,
       .http =
           [&](lumra::testing::HttpExchange& ex) {
             ex.start_head(200, {"Content-Length: " + std::to_string(body.size())});
             for (std::size_t off = 0; off < body.size(); off += 1 << 20)
               if (!ex.send_raw(std::string_view(body).substr(off, 1 << 20))) return;
           },
       .ws = {}});
  const std::string url = server.http_url() + "/model.bin";
  lumra::testing::TempDir dir("lumra-setup-bench");
  const fs::path ca = dir.path() / "ca.pem";
  lumra::testing::write_file(ca, server.ca_pem());

  const Json doc = {
      {"components",
       {{{"id", "model"},
         {"role", "speaker"},
         {"optional", true},
         {"dir", ""},
         {"name", "model"},
         {"license", "MIT"},
         {"license_url", "https://x"},
         {"credit", "bench"},
         {"files",
          {{{"name", "model.bin"}, {"size", body.size()}, {"sha256", digest}, {"url", url}}}}}}}};
  auto manifest = lumra::setup::Manifest::parse(lumra::base::dump_json(doc));
  if (!manifest) {
    fmt::print(stderr, "catalogue: {}\n", manifest.error().message());
    return 1;
  }
  const lumra::setup::Component* component = &manifest->components()[0];
  lumra::setup::fetch::Options options;
  options.ca_pem = server.ca_pem();
  std::atomic<bool> cancel{false};
  const fs::path models = dir.path() / "models";
  const fs::path target = models / "model.bin";

  const double ours = best_seconds([&] {
    fs::remove_all(models);
    auto r = lumra::setup::fetch::install(models, {component}, {}, cancel, {}, options);
    if (!r) fmt::print(stderr, "install: {}\n", r.error().message());
    return r && r->downloaded == 1;
  });
  const fs::path curl_out = dir.path() / "curl.bin";
  const double curl = best_seconds([&] {
    fs::remove(curl_out);
    auto r = lumra::testing::run({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*",
                                  "--cacert", ca.string(), "-o", curl_out.string(), url});
    if (!r.ok()) fmt::print(stderr, "curl: {}\n", r.err);
    return r.ok() && fs::file_size(curl_out) == kSize;
  });
  fs::remove(curl_out);

  const double hash = best_seconds([&] {
    auto d = lumra::setup::fetch::detail::sha256(target, cancel, {});
    return d && *d == digest;
  });
  const double sum = best_seconds([&] {
    auto r = lumra::testing::run({"sha256sum", target.string()});
    return r.ok() && r.out.starts_with(digest);
  });
  fs::remove_all(models);

  if (ours < 0 || curl < 0 || hash < 0 || sum < 0) return 1;
  fmt::print("install of 200 MB from the loopback store (download, SHA-256, move into place)\n");
  fmt::print("  lumra install   {:7.3f} s  {:8.1f} MB/s\n", ours, mb_per_s(ours));
  fmt::print("  curl to disk    {:7.3f} s  {:8.1f} MB/s\n", curl, mb_per_s(curl));
  fmt::print("  ratio install/curl: {:.2f}\n", ours / curl);
  fmt::print("SHA-256 of the 200 MB file\n");
  fmt::print("  lumra sha256    {:7.3f} s  {:8.1f} MB/s\n", hash, mb_per_s(hash));
  fmt::print("  sha256sum       {:7.3f} s  {:8.1f} MB/s\n", sum, mb_per_s(sum));
  fmt::print("  ratio sha256/sha256sum: {:.2f}\n", hash / sum);
  return 0;
}
