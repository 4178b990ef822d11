#pragma once
// The binary record that carries a ratchet message through the relay: an init
// envelope also carries what the recipient needs to answer the X3DH agreement;
// a data envelope belongs to a session that exists. The grammar is in
// wire_format.md; the relay sees the bytes as standard base64 text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "protocol/ratchet_message.h"

namespace vorna {

// opkIndex of an init envelope whose sender used no one-time prekey.
inline constexpr std::uint32_t NO_ONE_TIME_PREKEY = 4294967295u;

inline constexpr std::uint8_t ENVELOPE_VERSION = 1;
inline constexpr std::size_t INIT_ENVELOPE_HEAD_SIZE = 70;
// The head plus a ratchet message with at least 12 bytes of ciphertext.
inline constexpr std::size_t INIT_ENVELOPE_MIN_SIZE = 150;
inline constexpr std::size_t DATA_ENVELOPE_HEAD_SIZE = 2;

enum class EnvelopeKind : std::uint8_t { Init = 0, Data = 1 };

struct Envelope {
  EnvelopeKind kind = EnvelopeKind::Data;
  Bytes ik;   // init only: the sender's Ed25519 identity public key
  Bytes spk;  // init only: the recipient's signed prekey the sender used
  std::uint32_t opkIndex = NO_ONE_TIME_PREKEY;  // init only
  RatchetMessage msg;

  static Envelope init(Bytes ik, Bytes spk, std::uint32_t opkIndex, RatchetMessage msg) {
    return {EnvelopeKind::Init, std::move(ik), std::move(spk), opkIndex, std::move(msg)};
  }
  static Envelope data(RatchetMessage msg) {
    return {EnvelopeKind::Data, {}, {}, NO_ONE_TIME_PREKEY, std::move(msg)};
  }
  bool operator==(const Envelope&) const = default;
};

// An init envelope's ik and spk must be 32 bytes (std::invalid_argument).
Bytes encodeEnvelope(const Envelope& envelope);
// Fails with "bad envelope version", "init envelope too short",
// "ratchet message too short" or "bad envelope kind".
Envelope decodeEnvelope(ByteView bytes);

std::string envelopeToText(const Envelope& envelope);
// Also fails with "bad base64 character".
Envelope envelopeFromText(std::string_view text);

}  // namespace vorna
