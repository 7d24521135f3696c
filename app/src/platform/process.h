#pragma once
// Processes of the game: finding running Java processes and their command lines, starting the
// game with its output in a log file, and ending a game with every process it started.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // the executable's name, lower-cased
};

// Every process now running, in the system's listing order. An empty list when none can be read.
std::vector<ProcessEntry> list_processes();

// Whether a lower-cased executable name is a Java program that may run the game
// ("java.exe" and "javaw.exe" on Windows, "java" here).
bool is_java_program_name(std::string_view name);

// The process's whole command line as one text (arguments joined by blanks); nothing when the
// process is gone or cannot be read.
std::optional<std::string> process_command_line(std::uint32_t pid);

// A value that tells this process apart from a later one that reuses its id; nothing when the
// process is gone.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// Ends the process and every process below it, by force, but only while `pid` still names the
// process that started at `start_time`. Never waits for them to end. False when nothing was ended.
bool kill_process_tree(std::uint32_t pid, std::uint64_t start_time);

// The bytes of a Java argument file for a UTF-8 text, in the encoding the system's Java reads
// it in: UTF-8 on Linux, the ANSI code page on Windows.
std::string argument_file_bytes(std::string text);

// The game's output file, created anew (truncated); its standard output and error go there.
class GameOutput {
 public:
  GameOutput() = default;
  GameOutput(GameOutput&& other) noexcept;
  GameOutput& operator=(GameOutput&& other) noexcept;
  GameOutput(const GameOutput&) = delete;
  GameOutput& operator=(const GameOutput&) = delete;
  ~GameOutput();

 private:
  friend std::expected<GameOutput, std::string> open_game_output(const std::filesystem::path& path);
  friend std::expected<std::uint32_t, std::string> start_game_process(const std::filesystem::path&,
                                                                      const std::vector<std::string>&,
                                                                      const std::filesystem::path&, GameOutput,
                                                                      std::function<void()>);
  // File descriptors on Linux, handles on Windows; -1 when closed.
  std::intptr_t out_ = -1;
  std::intptr_t err_ = -1;
};

// Creates or truncates the file and prepares a second handle for the standard error; the error
// is the operating system's text.
std::expected<GameOutput, std::string> open_game_output(const std::filesystem::path& path);

// Starts `program` with `args` in `working_dir`, standard input from the null device, output to
// `output`, in a session of its own so it outlives the launcher; never waits for it. Answers
// the process id, or the operating system's text. `ended`, when given, is called once on a thread
// of its own when the process has ended.
std::expected<std::uint32_t, std::string> start_game_process(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& working_dir,
                                                             GameOutput output, std::function<void()> ended = {});

}  // namespace kav::platform
