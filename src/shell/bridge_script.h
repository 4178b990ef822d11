#pragma once
// The page side of the bridge, installed by the shell before any page script.
#include <string>

namespace vorna {

// Name of the script message handler the page posts to.
inline constexpr const char* kBridgeHandler = "vorna";
// The page-global function the shell calls with each packet for the page.
inline constexpr const char* kReceiveFunction = "__vornaReceive";

std::string bridgeScript(const std::string& key);
// A fresh per-process key: 32 random bytes as hex.
std::string newBridgeKey();

}  // namespace vorna
