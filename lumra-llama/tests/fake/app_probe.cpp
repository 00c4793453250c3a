// Stands for the application in the test that kills it outright: starts the server
// program it is given on a fake model, prints the server's pid and waits to be killed.

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "lumra/llama/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto config = lumra::llama::ServerConfig::make(argv[1], "/models/fake.gguf");
  config.ready_timeout = std::chrono::seconds(60);
  lumra::llama::StopFlag stop{false};
  auto server = lumra::llama::LlamaServer::start_unless(config, stop);
  std::printf("%d\n", server && (*server)->process() ? (*server)->process()->pid() : -1);
  std::fflush(stdout);
  for (;;) ::pause();
}
