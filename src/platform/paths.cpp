/*
 * Works out the profile folder from an explicit argument or the environment, creates it with
 * owner-only permissions, and names the database file inside it. Environment reads go through an
 * EnvLookup, so callers can pass a fake environment in place of processEnv.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vorna {
std::optional<std::string> processEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> nonEmptyEnv(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // An empty value comes back as nullopt, like an unset one, so callers fall through to the next
  // source; HOME="" counts as unset.
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path profileDir(const std::optional<std::string>& overrideDir,
                                 const EnvLookup& env) {
  if (overrideDir && !overrideDir->empty()) return std::filesystem::path(*overrideDir);
  if (auto fromEnv = nonEmptyEnv(env, "VORNA_PROFILE_DIR")) return std::filesystem::path(*fromEnv);
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (auto dataHome = nonEmptyEnv(env, "XDG_DATA_HOME"); dataHome && dataHome->front() == '/') {
    return std::filesystem::path(*dataHome) / std::string(kAppId);
  }
  if (auto home = nonEmptyEnv(env, "HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / std::string(kAppId);
  }
  throw std::runtime_error("cannot find the user's data folder: HOME is not set");
}

std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir) {
  // Parents get default permissions; the check skips a path that is its own parent, such as /.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path());
  }
  // mkdir with 0700 (not create_directories then chmod) so the folder is never
  // open to others, not even for a moment.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create folder " + dir.string());
  }
  // EEXIST is accepted above even when the name is a file, so this check catches that case; an
  // existing folder keeps the permissions it already had.
  if (!std::filesystem::is_directory(dir)) {
    throw std::runtime_error("not a folder: " + dir.string());
  }
  return dir;
}

std::filesystem::path storageFile(const std::filesystem::path& profile) {
  return profile / "storage.sqlite3";
}

}  // namespace vorna
