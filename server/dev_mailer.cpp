/*
 * Writes each code mail as one file into a development mail folder and echoes the code to standard
 * output. The constructor creates the folder. sendCode holds a mutex while it advances the
 * sequence counter, builds the file name and writes the file, so concurrent sends cannot pick the
 * same name.
 */
#include "server/dev_mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace vorna::relay {
namespace {

const char* subjectOf(MailKind kind) {
  switch (kind) {
    case MailKind::VerifyEmail:
      return "Verify your e-mail address";
    case MailKind::TwofaSetup:
      return "Your two-factor set-up code";
    case MailKind::SignIn:
      return "Your sign-in code";
    case MailKind::ResetPassword:
      return "Your password reset code";
  }
  return "Your code";
}

}  // namespace

DevMailer::DevMailer(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
}

void DevMailer::sendCode(const std::string& to, MailKind kind, const std::string& code) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // Zero-padded so that names sort in the order the mails were written.
  char name[64];
  // Twenty zero-padded digits of microseconds, then the sequence counter reduced to six digits.
  // For example, 42 microseconds and sequence 1 give "00000000000000000042-000001.eml".
  std::snprintf(name, sizeof name, "%020lld-%06llu.eml", static_cast<long long>(micros),
                static_cast<unsigned long long>(++sequence_ % 1000000));
  std::string text =
      "To: " + to + "\r\nFrom: VORNA TALK <no-reply@vorna.invalid>\r\nSubject: " + subjectOf(kind) +
      "\r\n\r\n" + subjectOf(kind) + ": " + code +
      "\r\nThe code expires in 15 minutes.\r\nCode: " + code + "\r\n";
  auto path = dir_ / name;
  // O_EXCL makes the open fail rather than overwrite a file that already has this name. Mode 0600
  // gives read and write access to the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write mail");
  auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
  // The descriptor is closed first, so a short or failed write still releases it before the error
  // is raised.
  if (written != static_cast<ssize_t>(text.size())) throw std::runtime_error("cannot write mail");
  std::cout << "mail to " << to << ": " << subjectOf(kind) << ": " << code << std::endl;
}

}  // namespace vorna::relay
