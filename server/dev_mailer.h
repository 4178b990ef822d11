#pragma once
// Outgoing mail. Without a mail transport every message is written as one
// file into the development mail folder and its code shown on the terminal,
// so a person on one machine can sign up.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace vorna::relay {

enum class MailKind { VerifyEmail, TwofaSetup, SignIn, ResetPassword };

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual void sendCode(const std::string& to, MailKind kind, const std::string& code) = 0;
};

class DevMailer final : public Mailer {
 public:
  explicit DevMailer(std::filesystem::path dir);
  void sendCode(const std::string& to, MailKind kind, const std::string& code) override;

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::uint64_t sequence_ = 0;
};

}  // namespace vorna::relay
