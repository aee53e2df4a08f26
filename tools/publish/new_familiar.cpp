/*
 * Writes a starter project from template texts built into the program. run_new first makes sure
 * the target is absent or an empty folder, then passes each template to write_file, which creates
 * parent folders as needed. The first failed write ends the run and its Outcome goes back to the
 * caller; the next-step hints are printed only after every file is written.
 */
#include "new_familiar.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

namespace wispkins::embedded {
// Declared here without a header, so these signatures must match their definitions elsewhere in
// the program.
std::string_view template_index_html();
std::string_view template_familiar_js();
std::string_view template_tsconfig_json();
std::string_view template_wispkins_d_ts();
}  // namespace wispkins::embedded

namespace wispkins::publish {

namespace fs = std::filesystem;

// A const at namespace scope is normally local to its file; the extern declaration in the header
// gives this one external linkage. The paths listed here must be kept in step with the table in
// run_new.
const std::string_view new_help = R"(Usage: wispkins-publish new DIR

Writes a minimal familiar to start from into DIR, which must be empty or not exist yet:

  DIR/content/index.html    the page every stage window loads
  DIR/content/familiar.js   a character with its hit region, the drag across displays, its place kept
                            across updates, content_ok and an update check that skips versions that
                            failed to boot
  DIR/tsconfig.json         type-checks familiar.js: run `tsc -p DIR`
  DIR/wispkins.d.ts         the declarations of the page API

Publish DIR/content, for example with the live edit loop:
  wispkins-publish dev DIR/content --key KEYFILE --root ROOT
)";

namespace {

// For "fam/content/index.html" this creates fam and fam/content; folders that already exist are no
// error. Binary mode keeps the template's line endings as they are.
Outcome write_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return failed("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the test flushes buffered data, so a late write error is seen too. A failed
  // open also leaves the stream in a failed state and is reported below.
  out.close();
  if (!out) return failed("cannot write " + path.string());
  return succeeded();
}

}  // namespace

Outcome run_new(const Args& args) {
  // Index 0 is read unchecked, so the caller must supply at least one positional.
  const fs::path dir = args.positionals[0];
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return failed(dir.string() + " exists and is not a folder");
    // Nothing of the author's is ever overwritten.
    if (!fs::is_empty(dir, ec)) return failed(dir.string() + " is not empty; name a new or empty folder");
    if (ec) return failed("cannot read " + dir.string() + ": " + ec.message());
  }
  const std::pair<const char*, std::string_view> files[] = {
      {"content/index.html", embedded::template_index_html()},
      {"content/familiar.js", embedded::template_familiar_js()},
      {"tsconfig.json", embedded::template_tsconfig_json()},
      {"wispkins.d.ts", embedded::template_wispkins_d_ts()},
  };
  for (const auto& [name, text] : files) {
    Outcome written = write_file(dir / name, text);
    // Files written before a failure stay on disk, so another run into the same folder is refused
    // as not empty.
    if (written.code != exit_ok) return written;
  }
  std::cout << "wrote a new familiar to " << dir.string() << "\n"
            << "  check its types:  tsc -p " << dir.string() << "\n"
            << "  try it live:      wispkins-publish dev " << (dir / "content").string()
            << " --key KEYFILE --root ROOT\n";
  return succeeded();
}

}  // namespace wispkins::publish
