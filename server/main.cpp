// vorna-relay: the relay server of VORNA TALK and its administrative commands.
#include <iostream>
#include <string>
#include <vector>

#include "server/options.h"
#include "server/relay_server.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help goes to stdout. Running with no arguments exits with 2, as a usage error, while an
  // explicit help exits with 0.
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    std::cout << vorna::relay::kServeUsage
              << "       vorna-relay invite create|list|revoke --data DIR ...\n"
                 "       vorna-relay user disable|enable --data DIR EMAIL\n";
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "serve") {
    vorna::relay::ServeOptions options;
    try {
      // Bad options exit with 2 and print the usage. A failure while serving exits with 1.
      options = vorna::relay::parseServeOptions({args.begin() + 1, args.end()});
    } catch (const std::exception& e) {
      std::cerr << "vorna-relay: " << e.what() << "\n" << vorna::relay::kServeUsage;
      return 2;
    }
    try {
      return vorna::relay::serve(options);
    } catch (const std::exception& e) {
      std::cerr << "vorna-relay: " << e.what() << "\n";
      return 1;
    }
  }
  // Every other first word, known or not, goes to the admin commands.
  return vorna::relay::runAdminCommand(args);
}
