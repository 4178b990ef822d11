/*
 * Converts envelopes to and from their byte layout and base64 text. A data envelope is the version
 * byte, the kind byte and the encoded ratchet message. An init envelope puts a 32-byte identity
 * key, a 32-byte signed prekey and a big-endian 32-bit prekey index between those two head bytes
 * and the message. Decoding checks the head first, then the init length, before slicing.
 */
#include "protocol/envelope.h"

#include <stdexcept>

#include "crypto/encoding.h"

namespace vorna {
namespace {

constexpr std::size_t kIkOffset = 2;
constexpr std::size_t kSpkOffset = kIkOffset + 32;
// The offsets are 2, 34 and 66; the 4-byte index ends at 70, which equals INIT_ENVELOPE_HEAD_SIZE.
constexpr std::size_t kOpkIndexOffset = kSpkOffset + 32;

void requireKey(ByteView key, const char* what) {
  if (key.size() != 32) throw std::invalid_argument(what);
}

}  // namespace

Bytes encodeEnvelope(const Envelope& envelope) {
  const Bytes message = encodeRatchetMessage(envelope.msg);
  // A data envelope writes no ik, spk or opkIndex, so any values in those fields are dropped.
  if (envelope.kind == EnvelopeKind::Data) {
    const std::uint8_t head[] = {ENVELOPE_VERSION, static_cast<std::uint8_t>(EnvelopeKind::Data)};
    return concatBytes(ByteView(head), message);
  }
  requireKey(envelope.ik, "init envelope identity key must be 32 bytes");
  requireKey(envelope.spk, "init envelope signed prekey must be 32 bytes");
  const std::uint8_t head[] = {ENVELOPE_VERSION, static_cast<std::uint8_t>(EnvelopeKind::Init)};
  return concatBytes(ByteView(head), envelope.ik, envelope.spk, u32BE(envelope.opkIndex), message);
}

Envelope decodeEnvelope(ByteView bytes) {
  // This size check also makes reading bytes[1] below stay in range.
  if (bytes.size() < DATA_ENVELOPE_HEAD_SIZE || bytes[0] != ENVELOPE_VERSION) {
    throw std::runtime_error("bad envelope version");
  }
  switch (bytes[1]) {
    case static_cast<std::uint8_t>(EnvelopeKind::Init): {
      if (bytes.size() < INIT_ENVELOPE_MIN_SIZE)
        throw std::runtime_error("init envelope too short");
      return Envelope::init(Bytes(bytes.begin() + kIkOffset, bytes.begin() + kSpkOffset),
                            Bytes(bytes.begin() + kSpkOffset, bytes.begin() + kOpkIndexOffset),
                            readU32BE(bytes, kOpkIndexOffset),
                            decodeRatchetMessage(bytes.subspan(INIT_ENVELOPE_HEAD_SIZE)));
    }
    case static_cast<std::uint8_t>(EnvelopeKind::Data):
      return Envelope::data(decodeRatchetMessage(bytes.subspan(DATA_ENVELOPE_HEAD_SIZE)));
    default:
      throw std::runtime_error("bad envelope kind");
  }
}

std::string envelopeToText(const Envelope& envelope) {
  return base64Encode(encodeEnvelope(envelope));
}

Envelope envelopeFromText(std::string_view text) {
  return decodeEnvelope(base64Decode(text));
}

}  // namespace vorna
