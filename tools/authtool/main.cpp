#include <cstdio>

int main() {
  std::fprintf(stderr, "qpAuthTool: not built yet\n");
  return 1;
}
