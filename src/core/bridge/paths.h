#pragma once
// Path texts as pages handle them, with "/" as the separator: pure text operations, no file system access.
#include <string>
#include <string_view>
#include <vector>

namespace wispkins::paths {

// Collapses repeated separators and "." segments and resolves ".." against the segment before it; a path
// that leads nowhere is "."; a trailing separator is kept.
std::string normalize(std::string_view path);
// The non-empty parts with separators between them, normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);
// The last segment, trailing separators ignored; without `ext` when it ends so and is more than that.
std::string basename(std::string_view path, std::string_view ext = {});
// Everything before the last segment: "/" at the root, "." for a bare name.
std::string dirname(std::string_view path);
// From the last "." of the last segment on, unless that dot starts the segment; "" when there is none.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace wispkins::paths
