// kelvo-msgdump: prints every message of an area, for sysops who want to
// see what landed and for tests that compare areas as text.
#include <cstdio>
#include <string>
#include <vector>

#include "msgapi/msgdump.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = msgdump_run(args, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
