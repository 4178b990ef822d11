#pragma once
// Where the client keeps its files: the per-user data folder of the
// application ("the profile"), or another folder chosen with --profile DIR or
// VORNA_PROFILE_DIR so that tests and second instances never touch the
// user's own records.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// The application identifier: names the data folder, the Secret Service
// entry and the desktop file.
inline constexpr std::string_view kAppId = "net.vornatalk.desktop";

// Looks up an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnv(const char* name);

// A variable's value, with an empty value counted as unset.
std::optional<std::string> nonEmptyEnv(const EnvLookup& env, const char* name);

// The profile folder. `overrideDir` is the --profile argument when given;
// otherwise VORNA_PROFILE_DIR, otherwise $XDG_DATA_HOME/<app id>, otherwise
// $HOME/.local/share/<app id> (empty values count as unset). Fails when none
// of these can be worked out.
std::filesystem::path profileDir(const std::optional<std::string>& overrideDir = std::nullopt,
                                 const EnvLookup& env = processEnv);

// Creates the folder (and its parents) when missing; a folder created here is
// readable by its owner only. Returns the folder.
std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir);

// The database file that holds settings and records inside a profile folder.
std::filesystem::path storageFile(const std::filesystem::path& profile);

}  // namespace vorna
