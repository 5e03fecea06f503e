#include <cstdio>

int main() {
  std::fprintf(stderr, "quirePad-Manager: not built yet\n");
  return 1;
}
