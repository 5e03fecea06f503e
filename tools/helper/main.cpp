#include <cstdio>

int main() {
  std::fprintf(stderr, "quirePad-Helper: not built yet\n");
  return 1;
}
