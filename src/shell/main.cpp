// vorna-talk: one GTK window hosting the web view that draws the client. The
// window thread runs only the window; the client's logic runs on the core
// thread (CoreHost), and the two meet through the bridge.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sqlite_key_value_backend.h"
#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/main_window.h"
#include "shell/shell_options.h"

namespace {

struct ContextJob {
  std::vector<std::string> args;
  std::unique_ptr<vorna::ShellContext> context;
  std::string failure;
  bool usage = false;
};

// Builds everything the window needs before GTK starts: options, the asset
// server (the start document must decompress) and the bridge key.
void* buildContext(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  vorna::ShellOptions options;
  try {
    options = vorna::parseShellOptions(job->args, vorna::processEnv);
  } catch (const std::exception& error) {
    job->failure = error.what();
    job->usage = true;
    return nullptr;
  }
  try {
    // The client's data folder, readable by the user alone, and its settings.
    vorna::ensurePrivateDir(options.profileDir);
    auto settings =
        std::make_shared<vorna::SqliteKeyValueBackend>(vorna::storageFile(options.profileDir));
    auto context = std::make_unique<vorna::ShellContext>(
        vorna::ShellContext{options, vorna::AssetServer(vorna::embeddedAssets()),
                            vorna::newBridgeKey(), std::move(settings)});
    context->assets.serve("/index.html");
    job->context = std::move(context);
  } catch (const std::exception& error) {
    job->failure = error.what();
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ContextJob job;
  for (int i = 1; i < argc; ++i) job.args.emplace_back(argv[i]);

  // The context is built on its own thread with an 8 MiB stack.
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, 8388608) != 0 ||
      pthread_create(&thread, &attributes, buildContext, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);

  if (job.usage) {
    std::fprintf(stderr, "vorna-talk: %s\n", job.failure.c_str());
    return 2;
  }
  if (!job.context) {
    std::fprintf(stderr, "error while creating the shell context: %s\n", job.failure.c_str());
    return 101;
  }
  try {
    vorna::runMainWindow(argc, argv, *job.context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error while running the application: %s\n", error.what());
    std::abort();
  }
  return 0;
}
