#pragma once
// The local update service: channel manifests for the bootstrap page, files for the download.
#include <filesystem>

#include "httpd/httpd.h"

namespace wispkins::publish {

// Answers GET /v1/manifest?channel=C&content=N&shell=S from DIR/channels/C/manifest.json (200 when that
// version is newer than N and S may run it, else 204) and every other GET or HEAD with DIR's files. Every
// response allows any origin, since the page that asks runs under the shell's own scheme.
httpd::Handler update_service(std::filesystem::path root);

}  // namespace wispkins::publish
