// An ONNX Runtime object of ours never released, beside the environment that is: the leak
// checker must report the forgotten session options through the project's suppression
// file, which keeps only what the runtime's own environment holds for good.

#include <onnxruntime_cxx_api.h>

#include <cstdlib>
#include <thread>

namespace {
OrtSessionOptions* volatile g_seen = nullptr;
}  // namespace

int main() {
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);  // else its trace file stays in the temporary folder
  std::thread maker([] {
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "leak-check");
    OrtSessionOptions* options = nullptr;
    Ort::ThrowOnError(Ort::GetApi().CreateSessionOptions(&options));
    g_seen = options;
    g_seen = nullptr;
  });
  maker.join();
  return 0;
}
