#pragma once
// Progress of an installation or a launch preparation, as "install-progress" events for the UI.
// Kept apart from the install flow and the install command so both (and the launch) can use it
// without depending on each other.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/download.h"
#include "shell/events.h"

namespace kav::install {

inline constexpr const char* install_progress_event = "install-progress";

// Emits one "install-progress" event {mc, stage, done, total}. Never fails: a payload that cannot
// be built or an event that cannot be delivered is dropped.
void emit_install_progress(shell::EventSink& events, std::string_view mc, std::string_view stage, std::uint64_t done,
                           std::uint64_t total) noexcept;

// Reports the stages of one operation for one version. The creator owns it and lends it to the
// flow for the length of the call.
class ProgressReporter {
 public:
  ProgressReporter(shell::EventSink& events, std::string mc) : events_(&events), mc_(std::move(mc)) {}

  void operator()(std::string_view stage, std::uint64_t done, std::uint64_t total) const noexcept {
    emit_install_progress(*events_, mc_, stage, done, total);
  }

  const std::string& mc() const { return mc_; }

 private:
  shell::EventSink* events_;
  std::string mc_;
};

// The reporter as a download list's progress callback; `progress` must outlive the downloads.
core::DownloadProgress download_progress(const ProgressReporter& progress);

}  // namespace kav::install
