#include <cstdio>

int main() {
  std::fprintf(stderr, "quirePad: not built yet\n");
  return 1;
}
