#include <cstdio>
#include <cstring>

#include "platform/log.hpp"

int main(int argc, char** argv) {
  vornel::log::init_logging();
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("vornel 0.1.2");
    return 0;
  }
  std::fputs("vornel: command line not available yet\n", stderr);
  return 2;
}
