/*
 * Runs the relay binary as a child process for tests, inside a temporary root that holds data and
 * mail folders and a log file. The constructor creates the folders and calls start. start forks
 * the binary with its output appended to the log, then polls the log for the listening line to
 * learn the port; if start fails, the root is removed. stop sends SIGTERM and then SIGKILL, and
 * the destructor stops the relay and deletes the root. runCommand runs one-off administrative
 * invocations over a pipe, and createAccount drives the HTTP sign-up flow, taking mailed codes
 * from the mail folder through lastCodeFor.
 */
#include "support/relay_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;  // generous: sanitizer builds start slowly
// Time stop waits after SIGTERM before escalating to SIGKILL.
constexpr auto kStopGrace = 10s;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so start
// keeps polling until the log appears.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated buffer;
// an unset or empty TMPDIR falls back to /tmp.
std::string makeTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorna-relay-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary folder");
  return buffer.data();
}

// fork + exec with the child's output going to `outputFd`. Only
// async-signal-safe calls run between fork and exec.
pid_t spawn(const std::vector<std::string>& args, int outputFd, bool dieWithParent) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The parent's pid is taken before fork so the child can tell whether the parent already died
  // before prctl took effect, when the death signal would never arrive.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dieWithParent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
    }
    // dup2 gives the child copies without close-on-exec, so output still reaches the log or pipe
    // although the original descriptor is O_CLOEXEC.
    dup2(outputFd, STDOUT_FILENO);
    dup2(outputFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit skips atexit handlers and stdio flushing inherited from
    // the parent.
    _exit(127);
  }
  return pid;
}

// Polls every 10ms without blocking; true once the child is reaped or waitpid reports ECHILD,
// false at the deadline with the child still unreaped.
bool waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Throws when there is no response or the status is not 200, quoting the status and body;
// otherwise parses the body, which throws on invalid JSON.
nlohmann::json postJson(httplib::Client& client, const std::string& path,
                        const nlohmann::json& body) {
  auto res = client.Post(path.c_str(), body.dump(), "application/json");
  if (!res) throw std::runtime_error("relay did not answer " + path);
  if (res->status != 200) {
    throw std::runtime_error(path + " answered " + std::to_string(res->status) + ": " + res->body);
  }
  return nlohmann::json::parse(res->body);
}

}  // namespace

RelayProcess::RelayProcess(RelayOptions options) : options_(std::move(options)) {
  root_ = makeTempRoot();
  dataDir_ = root_ + "/data";
  mailDir_ = root_ + "/mail";
  logPath_ = root_ + "/relay.log";
  fs::create_directories(dataDir_);
  fs::create_directories(mailDir_);
  // If start throws, the fresh root is removed before rethrowing, because the destructor will not
  // run for a half-built object.
  try {
    start();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

RelayProcess::~RelayProcess() {
  // Exceptions from stop are swallowed so the destructor never throws.
  try {
    stop();
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string RelayProcess::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RelayProcess::output() const {
  return readFile(logPath_);
}

void RelayProcess::start() {
  std::vector<std::string> args{VORNA_RELAY_BINARY, "serve",  "--listen",       "127.0.0.1:0",
                                "--data",           dataDir_, "--dev-mail-dir", mailDir_};
  if (options_.fastPasswordHash) args.push_back("--fast-password-hash");
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

  int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the relay log");
  // The log is appended to across restarts; offset marks where this run's output begins, so an
  // earlier run's listening line is skipped. For example, after a 500-byte first run, the search
  // starts at byte 500.
  auto offset = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  // The child gets its own copy without close-on-exec through dup2.
  pid_ = spawn(args, fd, true);
  ::close(fd);

  const std::string marker = "listening on http://127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    auto text = output();
    auto at = text.find(marker, std::min(offset, text.size()));
    if (at != std::string::npos) {
      auto end = text.find('\n', at);
      if (end != std::string::npos) {
        port_ = std::stoi(text.substr(at + marker.size(), end - at - marker.size()));
        return;
      }
    }
    int status = 0;
    // The child is reaped here, and pid_ is cleared so later stop calls cannot signal a reused
    // pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("vorna-relay exited while starting:\n" + text.substr(offset));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      killHard();
      throw std::runtime_error("vorna-relay did not start in time:\n" + text.substr(offset));
    }
    std::this_thread::sleep_for(10ms);
  }
}

void RelayProcess::stop() {
  // Does nothing when the relay is not running, so stop after killHard, or a repeated stop, is
  // harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitFor(pid_, kStopGrace)) {
    ::kill(pid_, SIGKILL);
    // The result of the second wait is ignored; pid_ is cleared either way.
    waitFor(pid_, 10s);
  }
  pid_ = -1;
}

void RelayProcess::killHard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitFor(pid_, 10s);
  pid_ = -1;
}

void RelayProcess::restart() {
  stop();
  start();
}

std::string RelayProcess::runCommand(const std::vector<std::string>& args) {
  std::vector<std::string> full{VORNA_RELAY_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  int pipeFds[2];
  // The parent closes the write end after spawning, so read sees end-of-file once the child and
  // anything holding the pipe exit.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = spawn(full, pipeFds[1], false);
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end-of-file; any other error also ends reading.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  // Blocking wait, retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A nonzero exit or death by signal throws, including the captured stdout and stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("vorna-relay " + args.front() + " failed:\n" + out);
  }
  return out;
}

std::string RelayProcess::createInvite(int uses) {
  // Trailing CR and LF are stripped so the code can be sent as is.
  auto out = runCommand({"invite", "create", "--data", dataDir_, "--uses", std::to_string(uses)});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Names sort descending, so the newest mail is checked first; within a mail, the last To: and
// Code: lines win, and the first mail whose To matches exactly supplies the code.
std::string RelayProcess::lastCodeFor(const std::string& email) const {
  std::vector<fs::path> mails;
  for (const auto& entry : fs::directory_iterator(mailDir_)) mails.push_back(entry.path());
  // Names start with the time they were written, zero-padded: newest last.
  std::sort(mails.rbegin(), mails.rend());
  for (const auto& path : mails) {
    std::istringstream text(readFile(path.string()));
    std::string line, to, code;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("To: ", 0) == 0) to = line.substr(4);
      if (line.rfind("Code: ", 0) == 0) code = line.substr(6);
    }
    if (to == email && !code.empty()) return code;
  }
  throw std::runtime_error("no code was mailed to " + email);
}

RelayProcess::Account RelayProcess::createAccount(const std::string& username) {
  // A single invite of 100000 uses is created lazily and shared by every account on this relay,
  // even across restarts on the same data folder.
  if (accountInvite_.empty()) accountInvite_ = createInvite(100000);
  Account account;
  account.username = username;
  account.email = username + "@example.test";
  account.password = "Passw0rd-" + username;
  httplib::Client client("127.0.0.1", port_);
  // Each call uses a fresh client that waits up to 60 seconds per response.
  client.set_read_timeout(60, 0);
  postJson(client, "/auth/register",
           {{"email", account.email},
            {"username", username},
            {"password", account.password},
            {"ref_code", accountInvite_},
            {"device_name", "Vorna Desktop"}});
  postJson(client, "/auth/verify-email",
           {{"email", account.email}, {"code", lastCodeFor(account.email)}});
  auto login = postJson(
      client, "/auth/login",
      {{"email", account.email}, {"password", account.password}, {"device_name", "Vorna Desktop"}});
  // at throws if the login answer lacks setup_token.
  auto setupToken = login.at("setup_token").get<std::string>();
  postJson(client, "/auth/2fa/choose", {{"setup_token", setupToken}, {"method", "email_otp"}});
  auto done = postJson(client, "/auth/2fa/complete-setup",
                       {{"setup_token", setupToken}, {"code", lastCodeFor(account.email)}});
  account.token = done.at("token").get<std::string>();
  account.userId = done.at("user").at("id").get<std::string>();
  return account;
}

}  // namespace vorna::testing
