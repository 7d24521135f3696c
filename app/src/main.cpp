#include "shell/run.h"

int main() { kav::shell::run(); }
