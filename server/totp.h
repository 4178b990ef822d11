#pragma once
// Time-based one-time passwords (RFC 6238): HMAC-SHA-1, 30-second steps,
// six digits, accepted one step either side of now.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna::relay {

constexpr std::int64_t kTotpStepSeconds = 30;

std::string totpCode(ByteView secret, std::int64_t step);

// The time step whose code equals `code` among now-1, now, now+1, if any.
std::optional<std::int64_t> matchTotp(ByteView secret, std::string_view code,
                                      std::int64_t unixSeconds);

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30
std::string otpauthUri(std::string_view secretBase32, std::string_view account,
                       std::string_view issuer);

}  // namespace vorna::relay
