#include "lumra/testing/llama_server.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

TEST(LlamaServerWithThreads, RunsTheProgramWithTheCountLastAndKeepsItsNeighbours) {
  TempDir dir;
  const fs::path program = dir / "it's-server";
  write_file(program, "#!/bin/sh\necho \"$0\" \"$@\"\n");
  fs::permissions(program, fs::perms::owner_all);
  write_file(dir / "libggml-cpu-x64.so", "");
  const fs::path wrapper = llama_server_with_threads(program, 3);
  EXPECT_EQ(wrapper.filename(), program.filename());
  EXPECT_NE(wrapper.parent_path(), program.parent_path());
  EXPECT_TRUE(fs::exists(wrapper.parent_path() / "libggml-cpu-x64.so"));
  const RunResult r = run({wrapper.string(), "-t", "4", "--port", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, program.string() + " -t 4 --port 0 -t 3 -tb 3\n");
  EXPECT_EQ(llama_server_with_threads(program, 3), wrapper);
  EXPECT_NE(llama_server_with_threads(program, 1), wrapper);
}

}  // namespace
}  // namespace lumra::testing
