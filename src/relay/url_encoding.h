#pragma once
// How values are put into request paths and queries.
#include <string>
#include <string_view>

namespace vorna {

// Percent-encodes everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) (UTF-8 bytes).
// A segment of only dots would be read as "this" or "parent" folder, so its
// dots are encoded as well.
std::string encodePathComponent(std::string_view text);

// application/x-www-form-urlencoded: space as "+", A-Z a-z 0-9 * - . _ kept.
std::string formEncode(std::string_view text);

// Device and file identifiers are opaque texts inserted into paths unchanged;
// one that would change which path is asked for ("..", "/", "?", "#", "%",
// "\", blanks and control characters) fails with "invalid <what>". File ids
// arrive from peers, so this is checked, not trusted.
const std::string& checkedPathId(const std::string& id, std::string_view what);

}  // namespace vorna
