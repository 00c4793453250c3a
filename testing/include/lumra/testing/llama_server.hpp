#pragma once

// The real llama-server for tests, with a small fixed number of compute threads
// whatever count its caller passes: the tiny test model gains nothing from more, and on
// a busy machine llama.cpp's waiting workers spin against each other and the load.

#include <filesystem>

namespace lumra::testing {

// A program that runs `program` with `threads` compute threads, in a folder of this test
// process that also links to everything beside `program` (its compute libraries), so
// the program's folder reads as the real one's. Made once per thread count; throws
// std::runtime_error when it cannot be made.
std::filesystem::path llama_server_with_threads(const std::filesystem::path& program,
                                                int threads = 1);

}  // namespace lumra::testing
