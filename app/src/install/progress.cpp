#include "install/progress.h"

namespace kav::install {

void emit_install_progress(shell::EventSink& events, std::string_view mc, std::string_view stage, std::uint64_t done,
                           std::uint64_t total) noexcept {
  try {
    events.emit(install_progress_event,
                OrderedJson{{"mc", std::string(mc)}, {"stage", std::string(stage)}, {"done", done}, {"total", total}});
  } catch (...) {
    // Progress is a courtesy to the UI; the installation goes on without it.
  }
}

core::DownloadProgress download_progress(const ProgressReporter& progress) {
  return [&progress](const std::string& stage, std::uint64_t done, std::uint64_t total) {
    progress(stage, done, total);
  };
}

}  // namespace kav::install
