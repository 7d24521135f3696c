#pragma once
// What the benchmarks share: running a command as a measured child process, and the loopback
// server plumbing (certificate files, a free port, waiting for the port to open).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kav::bench {

struct Measure {
  double wall = 0;
  double cpu = 0;
  double peak_mb = 0;
  int status = 0;
};

// The running benchmark program, so it can start itself in another mode.
std::string self_path();

// Helper mode ("--measure <out> -- <command...>"): runs the command as a child of this small
// process and writes what it cost, so the numbers are the command's own and not inherited from
// the driver's memory.
int measure_mode(const std::string& out, char** argv);

// Runs `command` through the helper mode and reads back what it cost.
Measure measure(const std::filesystem::path& work, std::vector<std::string> command);

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key);
int free_port();
bool port_open(int port);

// One line of the result table; `width` is the width of the name column.
void row(const char* name, const Measure& m, int width);

}  // namespace kav::bench
