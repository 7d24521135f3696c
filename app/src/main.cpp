#include <cstdio>

int main() {
  std::fputs("Kavelnor Launcher: the window is not built yet.\n", stderr);
  return 1;
}
