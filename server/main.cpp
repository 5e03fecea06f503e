#include <cstdio>

int main() {
  std::fprintf(stderr, "quirepadserver: not built yet\n");
  return 1;
}
