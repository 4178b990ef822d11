// Administrative commands on a relay's data folder: invitations and account
// switches. They open the same database a running server uses.
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "server/relay_server.h"
#include "server/relay_store.h"
#include "server/security.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Printed on every malformed command, and each of those paths exits with status 2.
constexpr const char* kAdminUsage =
    "usage: vorna-relay invite create --data DIR [--uses N] [--expires-days D]\n"
    "       vorna-relay invite list --data DIR\n"
    "       vorna-relay invite revoke --data DIR CODE\n"
    "       vorna-relay user disable|enable --data DIR EMAIL\n";

// uses stays 1 unless --uses is given. An empty expiresDays means the invitation never expires.
// positional gathers every word after the action that is not an option or an option's value.
struct AdminArgs {
  std::filesystem::path dataDir;
  std::int64_t uses = 1;
  std::optional<std::int64_t> expiresDays;
  std::vector<std::string> positional;
};

// Accepts the text only if stoll consumed all of it and the value lies in 1..1000000. "12x" stops
// after 2 of 3 characters, "0" is out of range, and an overflowing value makes stoll throw. All
// three end at the same error.
std::int64_t number(const std::string& flag, const std::string& text) {
  try {
    std::size_t used = 0;
    auto value = std::stoll(text, &used);
    if (used == text.size() && value >= 1 && value <= 1000000) return value;
  } catch (const std::exception&) {
  }
  throw std::runtime_error(flag + " needs a whole number from 1 to 1000000");
}

AdminArgs parse(const std::vector<std::string>& args, std::size_t from) {
  AdminArgs out;
  for (auto i = from; i < args.size(); ++i) {
    // Moves i onto the option's value so that the loop does not also read that value as a
    // positional word. "--data" given as the last word throws "--data needs a value".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--data") {
      out.dataDir = value();
    } else if (args[i] == "--uses") {
      out.uses = number("--uses", value());
    } else if (args[i] == "--expires-days") {
      out.expiresDays = number("--expires-days", value());
    } else if (args[i].starts_with("--")) {
      throw std::runtime_error("unknown option " + args[i]);
    } else {
      out.positional.push_back(args[i]);
    }
  }
  // Every invite and user command needs a data folder, so parsing fails without one.
  if (out.dataDir.empty()) throw std::runtime_error("--data is required");
  return out;
}

std::unique_ptr<RelayStore> openStore(const AdminArgs& a) {
  // Creates the data folder if it is missing, then opens relay.db inside it.
  std::filesystem::create_directories(a.dataDir);
  return openSqliteRelayStore((a.dataDir / "relay.db").string());
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Milliseconds are truncated to whole seconds, so 1500 becomes 1970-01-01T00:00:01Z. The
// 20-character result fits the 32-byte buffer.
std::string isoDate(std::int64_t ms) {
  std::time_t seconds = ms / 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int invite(const std::string& action, const AdminArgs& a) {
  auto store = openStore(a);
  // The full code is printed once here. The store receives only its hash, plus its first four
  // characters as a hint for listing.
  if (action == "create" && a.positional.empty()) {
    auto code = newInviteCode();
    std::optional<std::int64_t> expires;
    // Each day is 86400000 ms, so 7 days gives now + 604800000. The largest allowed value, 1000000
    // days, is 8.64e13 ms, well within int64.
    if (a.expiresDays) expires = nowMillis() + *a.expiresDays * 86400000;
    store->addInvite(hashSecret(code), code.substr(0, 4), a.uses, expires, nowMillis());
    std::cout << code << std::endl;
    return 0;
  }
  if (action == "list" && a.positional.empty()) {
    // Only a hint of each code is kept; the full code was shown once.
    for (const auto& i : store->invites()) {
      std::cout << i.hint << "-…  uses left " << i.usesLeft << "  expires "
                << (i.expiresAt ? isoDate(*i.expiresAt) : "never") << "  created "
                << isoDate(i.createdAt) << (i.revoked ? "  revoked" : "") << "\n";
    }
    return 0;
  }
  if (action == "revoke" && a.positional.size() == 1) {
    // The code is trimmed and then hashed the way create hashed it, so the lookup matches the
    // stored hash. A code that is not found exits with status 1.
    if (!store->revokeInvite(hashSecret(trim(a.positional[0])))) {
      std::cerr << "vorna-relay: no such invitation code\n";
      return 1;
    }
    std::cout << "revoked" << std::endl;
    return 0;
  }
  std::cerr << kAdminUsage;
  return 2;
}

int user(const std::string& action, const AdminArgs& a) {
  // Usage is checked before the store is opened, so a malformed command neither creates the folder
  // nor opens the database.
  if ((action != "disable" && action != "enable") || a.positional.size() != 1) {
    std::cerr << kAdminUsage;
    return 2;
  }
  auto store = openStore(a);
  // The address goes through the same normalizeIdentifier call that registration applies. Output
  // is the action plus "d": "disabled" or "enabled".
  if (!store->setDisabled(normalizeIdentifier(a.positional[0]), action == "disable")) {
    std::cerr << "vorna-relay: no account with that e-mail address\n";
    return 1;
  }
  std::cout << action << "d" << std::endl;
  return 0;
}

}  // namespace

// args[0] picks the group, args[1] the action, and options start at index 2. Exit status is 0 on
// success, 1 when the invitation or account is not found, and 2 for usage errors and any
// exception. Parsing runs before the group is checked, so a missing --data is reported even for an
// unknown group.
int runAdminCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::cerr << kAdminUsage;
    return 2;
  }
  try {
    auto parsed = parse(args, 2);
    if (args[0] == "invite") return invite(args[1], parsed);
    if (args[0] == "user") return user(args[1], parsed);
  } catch (const std::exception& e) {
    std::cerr << "vorna-relay: " << e.what() << "\n" << kAdminUsage;
    return 2;
  }
  std::cerr << kAdminUsage;
  return 2;
}

}  // namespace vorna::relay
