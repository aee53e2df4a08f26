// PLACEHOLDER until the content store lands on main; delete before merging.
#include <fstream>

#include "core/content/store.h"

namespace wispkins {

std::optional<std::filesystem::path> active_dir(Host& host) {
  auto dir = host.data_dir();
  if (!dir) return std::nullopt;
  std::filesystem::path root = *dir / "content";
  std::ifstream in(root / "current.json");
  if (!in) return std::nullopt;
  json j = json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("active") || !j["active"].is_string()) return std::nullopt;
  std::string active = j["active"];
  if (active.empty()) return std::nullopt;
  return root / active;
}

}  // namespace wispkins
