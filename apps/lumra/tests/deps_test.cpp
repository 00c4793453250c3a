// The two engines the program stands on load and compute on this machine.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <filesystem>
#include <string>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "versions.hpp"

namespace fs = std::filesystem;

namespace {

TEST(OnnxRuntime, RunsATinyModelThatTheTestWrites) {
  const lumra::testing::TempDir dir("lumra-deps");
  const fs::path model = dir / "affine.onnx";
  // y = x * 2 + 0.5 over a [1, 3] float tensor.
  std::string script =
      "import onnx, sys\n"
      "from onnx import helper, TensorProto\n"
      "x = helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, 3])\n"
      "y = helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, 3])\n"
      "two = helper.make_tensor('two', TensorProto.FLOAT, [1], [2.0])\n"
      "half = helper.make_tensor('half', TensorProto.FLOAT, [1], [0.5])\n"
      "g = helper.make_graph([helper.make_node('Mul', ['x', 'two'], ['m']),\n"
      "                       helper.make_node('Add', ['m', 'half'], ['y'])],\n"
      "                      'affine', [x], [y], [two, half])\n"
      "m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 17)])\n"
      "m.ir_version = 8\n"
      "onnx.save(m, sys.argv[1])\n";
  const fs::path py = dir / "make.py";
  lumra::testing::write_file(py, script);
  const auto made = lumra::testing::run({LUMRA_PYTHON3, py.string(), model.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  // As the program's own environment does: otherwise the runtime leaves its trace and
  // session files in the temporary folder.
  const lumra::testing::ScopedEnv no_reports("ORT_DISABLE_TELEMETRY", "1");
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "lumra-test");
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  Ort::Session session(env, model.c_str(), opts);
  std::array<float, 3> in{1.0f, -2.0f, 0.25f};
  std::array<int64_t, 2> shape{1, 3};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value x =
      Ort::Value::CreateTensor<float>(mem, in.data(), in.size(), shape.data(), shape.size());
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  auto out = session.Run(Ort::RunOptions{nullptr}, in_names, &x, 1, out_names, 1);
  const float* y = out[0].GetTensorData<float>();
  EXPECT_FLOAT_EQ(y[0], 2.5f);
  EXPECT_FLOAT_EQ(y[1], -3.5f);
  EXPECT_FLOAT_EQ(y[2], 1.0f);
  EXPECT_EQ(lumra::app::onnxruntime_version().rfind("1.30", 0), 0u)
      << lumra::app::onnxruntime_version();
}

TEST(LlamaCpp, LibraryInitialisesAndServerReportsItsVersion) {
  std::string info = lumra::app::llama_system_info();
  EXPECT_NE(info.find("CPU"), std::string::npos) << info;
  const auto version = lumra::testing::run({LUMRA_LLAMA_SERVER, "--version"});
  const std::string out = version.out + version.err;
  EXPECT_EQ(version.exit_code, 0) << out;
  EXPECT_NE(out.find("version:"), std::string::npos) << out;
  // The compute backends lie beside the server and are loaded at run time.
  bool cpu_backend = false;
  for (const auto& e : fs::directory_iterator(fs::path(LUMRA_LLAMA_SERVER).parent_path()))
    cpu_backend |= e.path().filename().string().rfind("libggml-cpu-", 0) == 0;
  EXPECT_TRUE(cpu_backend);
}

}  // namespace
