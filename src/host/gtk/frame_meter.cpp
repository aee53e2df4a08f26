// The frame meter of development builds: once a second the shell writes how many frames each stage window's
// web view has presented so far, so the edit loop can show an author the frame rate their familiar runs at.
// Counting costs one increment per drawn frame. No signal asks for it: WebKit's JavaScript engine, which runs
// in this process too, keeps the user signals for itself.
#include <fstream>
#include <iostream>

#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

[[maybe_unused]] gboolean write_frames(gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  auto dir = impl->host->data_dir();
  if (!dir) return G_SOURCE_CONTINUE;
  const std::filesystem::path target = *dir / "dev-frames";
  const std::filesystem::path temporary = *dir / "dev-frames.tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // The reader divides frame counts by this clock's difference between two answers.
    out << "at " << g_get_monotonic_time() << "\n";
    for (const auto& w : impl->windows) out << w->label << " " << w->frames << "\n";
    if (!out) return G_SOURCE_CONTINUE;
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) std::cerr << "frame meter: cannot write " << target.string() << ": " << error.message() << "\n";
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkHost::Impl::start_frame_meter() {
#ifdef WISPKINS_FRAME_METER
  g_timeout_add_seconds(1, write_frames, this);
#endif
}

}  // namespace wispkins::gtk
