#include "lumra/llama/backend.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::llama {

void PrintTo(const Device& d, std::ostream* os) { *os << d.name << ": " << d.description; }

namespace {

TEST(Backend, NamedByLibraryOrBackendName) {
  const std::pair<const char*, std::optional<Backend>> cases[] = {
      {"libggml-metal", Backend::Metal},
      {"ggml-metal", Backend::Metal},
      {"METAL", Backend::Metal},
      {"Metal backend", Backend::Metal},
      {"libggml-cpu-apple_m1", Backend::Cpu},
      {"libggml-cpu-haswell", Backend::Cpu},
      {"libggml-base", std::nullopt},
      {"BLAS", std::nullopt},
      {"hip", Backend::Gpu},
      {"hi", std::nullopt},
      {"hipblas", Backend::Gpu},
      {"CUDA0", Backend::Cuda},
      {"liblibggml-ggml-vulkan", Backend::Vulkan},
      {"sycl", Backend::Gpu},
      {"opencl", Backend::Gpu},
      {"musa", Backend::Gpu},
      {"cann", Backend::Gpu},
      {"", std::nullopt},
      {"libggml-", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(named_backend(name), want) << name;
  EXPECT_EQ(backend_name(Backend::Vulkan), "vulkan");
  EXPECT_EQ(backend_name(std::nullopt), "");
}

TEST(Backend, FoundInLogLines) {
  const std::pair<const char*, std::optional<Backend>> cases[] = {
      {"load_backend: loaded CPU backend from /x/libggml-cpu-haswell.so", Backend::Cpu},
      {"0.00.1 I load_backend: loaded   CUDA backend", Backend::Cuda},
      {"load_backend: loaded ", std::nullopt},
      {"load_backend: loaded BLAS backend", std::nullopt},
      {"ggml_cuda_init: found 1 CUDA devices:", Backend::Cuda},
      {"ggml_vulkan: Found 2 Vulkan devices:", Backend::Vulkan},
      {"ggml_vulkan: found", std::nullopt},
      {"ggml_metal_init: allocating", Backend::Metal},
      {"ggml_metal_device_init: GPU name: Apple M2", Backend::Metal},
      {"srv  llama_server: listening on http://127.0.0.1:5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(backend_in(line), want) << line;
}

TEST(Backend, OfTheLibrariesBesideTheProgram) {
  struct Case {
    std::vector<std::string> files;
    std::optional<Backend> want;
  };
  const Case cases[] = {
      {{"libggml-base.dylib", "libggml-cpu.dylib", "libggml-metal.dylib"}, Backend::Metal},
      {{"libggml-cpu-haswell.so", "libggml-cpu-zen4.so", "libggml.so"}, Backend::Cpu},
      {{"ggml-cuda.dll", "ggml-cpu.dll"}, Backend::Cuda},
      {{"libggml-vulkan.so.0", "libggml-metal.txt", "ggml-base.so"}, std::nullopt},
      {{"LIBGGML-CPU.SO"}, Backend::Cpu},
      {{"libllama.so", "llama-cpu.so"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& f : c.files) testing::write_file(dir / f, "");
    EXPECT_EQ(backend_of_build(dir / "llama-server"), c.want) << c.files.size();
  }
  EXPECT_EQ(backend_of_build("llama-server"), std::nullopt);
  EXPECT_EQ(backend_of_build("/no/such/folder/llama-server"), std::nullopt);
}

TEST(Devices, ParsedAfterTheHeader) {
  const std::string text =
      "Metal: ignored before the header (1 MiB)\n"
      "load: something\n"
      "  Available devices:\n"
      "  Metal: Apple M2 Pro (21845 MiB, 21844 MiB free)\n"
      "\tVulkan0: NVIDIA GeForce RTX 4090 (24564 MiB, 23000 MiB free)\r\n"
      "  bad name: two words\n"
      "  : no name\n"
      "  no separator here\n"
      "  CPU: (12 MiB)\n"  // no " (" to cut at
      "  SYCL0: Intel (R) Arc (x\n"
      "  BLAS: plain text\n";
  const std::vector<Device> want = {{"Metal", "Apple M2 Pro"},
                                    {"Vulkan0", "NVIDIA GeForce RTX 4090"},
                                    {"CPU", "(12 MiB)"},
                                    {"SYCL0", "Intel (R) Arc (x"},
                                    {"BLAS", "plain text"}};
  EXPECT_EQ(parse_devices(text), want);
  // The real program's answer on a machine without a GPU.
  EXPECT_EQ(parse_devices("Available devices:\n  (none)\n"), std::vector<Device>{});
  EXPECT_EQ(parse_devices("Metal: Apple M2 (1 MiB)\n"), std::vector<Device>{});
  EXPECT_EQ(parse_devices(""), std::vector<Device>{});
}

TEST(Devices, ChosenByNameThenDescription) {
  const std::vector<Device> devices = {{"Metal", "Apple M2 Pro"}, {"Vulkan0", "AMD Radeon M2"}};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Metal", "Metal"}, {"  metal ", "Metal"}, {"METAL", "Metal"},     {"m2 pro", "Metal"},
      {"m2", "Metal"},    {"radeon", "Vulkan0"}, {"vulkan0", "Vulkan0"}, {"   ", "Metal"},
  };
  for (const auto& c : cases) {
    auto d = choose_device(c.text, devices);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->name, c.want) << c.text;
  }
  EXPECT_EQ(choose_device(" Cuda0 ", devices).error().detail(),
            "no device named \"Cuda0\"; found: Apple M2 Pro (Metal), AMD Radeon M2 (Vulkan0)");
  EXPECT_EQ(choose_device("Metal", {}).error().detail(), "no device named \"Metal\"; found: none");
}

}  // namespace
}  // namespace lumra::llama
