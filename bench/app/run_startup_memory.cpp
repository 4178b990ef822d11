// Runs the start-up and memory comparison under a private X server and
// session bus (see startup_memory.mjs), so that scripts/bench can run it.
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string runs = argc > 1 ? argv[1] : "3";
  const std::string command = std::string("NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 1920x1080x24' "
                                          "dbus-run-session -- node '") +
                              VORNA_BENCH_SCRIPT + "' '" + VORNA_TALK_BINARY + "' '" +
                              VORNA_EMPTY_WEBVIEW + "' " + runs;
  const int status = std::system(command.c_str());
  return status == 0 ? 0 : 1;
}
