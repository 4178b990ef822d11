/*
 * Turns the serve command's arguments into ServeOptions. Flags are read in order, so a repeated
 * flag keeps its last value. Numbers must be whole decimal text within inclusive ranges. --listen
 * must be one literal, non-wildcard IPv4 or IPv6 address with a port. After the loop, --listen and
 * --data are required, the mail folder defaults to "mail" under the data folder, and an
 * environment variable can turn on fast password hashing.
 */
#include "server/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace vorna::relay {

const char* const kServeUsage =
    "usage: vorna-relay serve --listen ADDRESS:PORT --data DIR [--dev-mail-dir DIR]\n"
    "  [--rate-limit-address N] [--rate-limit-account N] [--rate-window-seconds S]\n"
    "  [--file-expiry-days D] [--max-file-bytes N] [--token-days D] [--threads N]\n"
    "  [--trust-forwarded-for] [--fast-password-hash]\n";

namespace {

std::int64_t parseNumber(const std::string& flag, const std::string& text, std::int64_t min,
                         std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number and within [min, max], so "12abc" or "" is refused.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::runtime_error(flag + " needs a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max));
  }
  return value;
}

bool isWildcard(const std::string& host) {
  return host == "0.0.0.0" || host == "::" || host == "[::]";
}

void parseListen(const std::string& text, ServeOptions& out) {
  // Splits at the last colon, so "[::1]:8080" gives the host "[::1]", which is unbracketed to
  // "::1". "[]" is not unbracketed.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--listen needs ADDRESS:PORT");
  auto host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned char buffer[16];
  bool literal = inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
                 inet_pton(AF_INET6, host.c_str(), buffer) == 1;
  // Host names such as "localhost" fail the literal test, and any-address literals are refused
  // even though they parse.
  if (!literal || isWildcard(host)) {
    throw std::runtime_error("--listen needs one explicit IP address, such as 127.0.0.1:8080");
  }
  out.host = host;
  out.port = static_cast<int>(parseNumber("--listen", text.substr(colon + 1), 0, 65535));
}

}  // namespace

ServeOptions parseServeOptions(const std::vector<std::string>& args) {
  ServeOptions out;
  bool listenGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& flag = args[i];
    // Consumes the next argument, so a value is never read as a flag, and fails when the flag
    // comes last.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--listen") {
      parseListen(value(), out);
      listenGiven = true;
    } else if (flag == "--data") {
      out.dataDir = value();
    } else if (flag == "--dev-mail-dir") {
      out.mailDir = value();
    } else if (flag == "--rate-limit-address") {
      out.addressLimit = parseNumber(flag, value(), 0, 1000000000);
    } else if (flag == "--rate-limit-account") {
      out.accountLimit = parseNumber(flag, value(), 0, 1000000000);
    } else if (flag == "--rate-window-seconds") {
      out.rateWindowSeconds = parseNumber(flag, value(), 1, 86400);
    } else if (flag == "--file-expiry-days") {
      out.fileExpiryDays = parseNumber(flag, value(), 1, 3650);
    } else if (flag == "--max-file-bytes") {
      out.maxFileBytes = static_cast<std::uint64_t>(parseNumber(flag, value(), 1, 2147483648ll));
    } else if (flag == "--token-days") {
      out.tokenDays = parseNumber(flag, value(), 1, 365);
    } else if (flag == "--threads") {
      // At least 2 threads are required.
      out.threads = static_cast<int>(parseNumber(flag, value(), 2, 1024));
    } else if (flag == "--trust-forwarded-for") {
      out.trustForwardedFor = true;
    } else if (flag == "--fast-password-hash") {
      out.fastPasswordHash = true;
    } else {
      throw std::runtime_error("unknown option " + flag);
    }
  }
  if (!listenGiven) throw std::runtime_error("--listen is required");
  if (out.dataDir.empty()) throw std::runtime_error("--data is required");
  if (out.mailDir.empty()) out.mailDir = out.dataDir / "mail";
  // Only a value beginning with '1' has an effect, and it can only turn the option on, never off.
  if (const char* fast = std::getenv("VORNA_RELAY_FAST_PASSWORD_HASH"); fast && *fast == '1') {
    out.fastPasswordHash = true;
  }
  return out;
}

}  // namespace vorna::relay
