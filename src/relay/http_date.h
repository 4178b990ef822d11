#pragma once
// HTTP dates as a recipient must accept them: the preferred fixed form
// "Sun, 06 Nov 1994 08:49:37 GMT" and the two obsolete ones
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
#include <chrono>
#include <optional>
#include <string_view>

namespace vorna {

// `now` resolves the century of a two-digit year: a date more than 50 years
// ahead of it means the century before.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(
    std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace vorna
