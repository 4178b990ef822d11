/*
 * Checks how the shell combines command-line flags, environment variables and defaults into
 * ShellOptions. The environment is a map behind a lookup callback, so no real variables are read.
 * --profile beats VORNA_PROFILE_DIR and XDG_DATA_HOME beats HOME. Unknown or incomplete arguments,
 * and having no place for the data, must throw.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/shell_options.h"

namespace vorna {
namespace {

ShellOptions parse(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // Returns nullopt for names missing from the map, which keeps an unset variable distinct from an
  // empty one.
  return parseShellOptions(args, [&](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(ShellOptions, FlagsEnvironmentAndDefaults) {
  auto plain = parse({}, {{"HOME", "/home/u"}});
  EXPECT_FALSE(plain.demo);
  EXPECT_FALSE(plain.automation);
  EXPECT_EQ(plain.profileDir, "/home/u/.local/share/net.vornatalk.desktop");
  EXPECT_FALSE(plain.relayBase);

  EXPECT_EQ(parse({}, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}).profileDir,
            "/x/net.vornatalk.desktop");

  auto env = parse({}, {{"VORNA_PROFILE_DIR", "/p"}, {"VORNA_API_BASE", "http://127.0.0.1:8080"}});
  EXPECT_EQ(env.profileDir, "/p");
  EXPECT_EQ(env.relayBase, "http://127.0.0.1:8080");

  auto args = parse({"--demo", "--automation", "--profile", "/q", "--relay", "https://r.example"},
                    {{"VORNA_PROFILE_DIR", "/p"}, {"VORNA_API_BASE", "http://e"}});
  EXPECT_TRUE(args.demo);
  EXPECT_TRUE(args.automation);
  EXPECT_EQ(args.profileDir, "/q") << "the command line wins over the environment";
  EXPECT_EQ(args.relayBase, "https://r.example");
}

TEST(ShellOptions, RejectsUnknownAndIncompleteOptions) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--profile"}, {"--relay"}, {"--profile", ""}, {"--verbose"}, {"demo"}}) {
    EXPECT_THROW(parse(args, {{"HOME", "/h"}}), std::runtime_error) << args[0];
  }
  EXPECT_THROW(parse({}, {}), std::runtime_error) << "no place for the data";
}

}  // namespace
}  // namespace vorna
