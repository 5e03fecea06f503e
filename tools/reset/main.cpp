#include <cstdio>

int main() {
  std::fprintf(stderr, "qpreset: not built yet\n");
  return 1;
}
