#pragma once
// The seam inside the platform layer. The sources beside the interfaces hold what is the same on
// every system (test hooks, argument checks, reading a whole file, DNS answers); each system's
// folder (linux/, windows/) gives them the system calls below, and calls back into the few shared
// helpers after those. Nothing outside the layer includes this.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dns.h"
#include "platform/opener.h"

namespace kav::platform::sys {

// Closes a file descriptor (Linux) or a handle (Windows) kept as a number.
void close_handle(std::intptr_t handle);

// Gives the open file `to` the permissions of the open file `from` where the system keeps them per
// file (Linux); nothing where they follow the folder (Windows).
std::error_code copy_permissions(std::intptr_t from, std::intptr_t to);

// Installed physical memory as the system tells it, asked when no test hook stands in front.
std::optional<std::uint64_t> total_memory_bytes();

// The system's wall clock in Unix milliseconds, 0 before 1970.
std::uint64_t unix_millis();

// The system's own opener (GIO on Linux, the shell on Windows).
Opener& opener();

// The system's error number for a program that is not there (errno on Linux, a Windows error code
// on Windows).
extern const int program_not_found;
// The first program called `name` (a bare name, already checked) in an absolute folder of PATH.
std::optional<std::filesystem::path> find_program_on_path(const std::filesystem::path& name);
// Starts the absolute `program` with `args` detached, never waited for; the error is the system's
// text.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

}  // namespace kav::platform::sys

namespace kav::platform::shared {

// The failure a test installed for `path` with set_read_failure_for_tests, or none.
std::error_code read_failure_for_tests(const std::filesystem::path& path);

// The failure a test installed for writes of `target` with set_write_failure_for_tests, or none.
std::error_code write_failure_for_tests(const std::filesystem::path& target);

// "<target's name>.<16 random hex digits><suffix>" beside `target`, a new name at each call.
std::filesystem::path temporary_name(const std::filesystem::path& target, std::string_view suffix);

// The port of the test DNS server that ScopedDnsServer installed; 0 for the system's name servers.
std::uint32_t dns_test_server_port();

// An SRV answer as callers get it: the target without its trailing dots.
SrvRecord srv_record(std::string target, std::uint16_t port);

// Adds an address text to `out` unless it is empty or there already.
void add_address(std::vector<std::string>& out, std::string text);

}  // namespace kav::platform::shared
