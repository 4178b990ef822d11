/*
 * Pins the byte layout of ratchet messages and envelopes: field offsets, big-endian counters,
 * minimum sizes, and the refusal to encode fields of the wrong size. A parameterized suite walks
 * the boundary lengths of both envelope kinds and the order in which version, kind and length are
 * checked, each with its exact error text. The text tests require padded standard base64, refuse
 * characters from other alphabets, and show that a text which decodes cleanly still reports the
 * envelope's own errors.
 */
#include "protocol/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/encoding.h"
#include "protocol/ratchet_message.h"
#include "session_fixture.h"

namespace vorna {
namespace {

using testing::pattern;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The caller chooses the ciphertext length. The counters pn and n are set to 0x01020304 and
// 0xFFFFFFFE, so their big-endian bytes can be read directly in the hex check below.
RatchetMessage sampleMessage(std::size_t ciphertextSize) {
  return RatchetMessage{
      pattern(0xA0),    0x01020304u, 0xFFFFFFFEu, pattern(0x10, 12), pattern(0x30, ciphertextSize),
      pattern(0x50, 16)};
}

// Copies length bytes starting at from; callers keep from + length within the buffer.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + length);
}

TEST(RatchetMessageWire, FieldsSitAtTheirOffsetsBigEndian) {
  const RatchetMessage message = sampleMessage(5);
  const Bytes wire = encodeRatchetMessage(message);
  // A 32-byte key, two 4-byte counters, a 12-byte IV, 5 bytes of ciphertext and a 16-byte tag: 32
  // + 8 + 12 + 5 + 16 = 73.
  ASSERT_EQ(wire.size(), 73u);
  EXPECT_EQ(slice(wire, 0, 32), message.dh);
  // pn comes first, then n, each as four big-endian bytes.
  EXPECT_EQ(hexEncode(slice(wire, 32, 8)), "01020304fffffffe");
  EXPECT_EQ(slice(wire, 40, 12), message.iv);
  EXPECT_EQ(slice(wire, 52, 5), message.ct);
  EXPECT_EQ(slice(wire, 57, 16), message.tag);
  // The header is the first 40 bytes, the key followed by both counters.
  EXPECT_EQ(encodeRatchetHeader(message.header()), slice(wire, 0, 40));
  EXPECT_EQ(decodeRatchetMessage(wire), message);

  // The associated data is the literal five-byte ASCII prefix followed by that same 40-byte
  // header.
  const auto associatedData = ratchetAssociatedData(message.dh, message.pn, message.n);
  EXPECT_EQ(Bytes(associatedData.begin(), associatedData.end()),
            concatBytes(asBytes("VRNH1"), slice(wire, 0, 40)));
}

TEST(RatchetMessageWire, SixtyEightBytesIsTheShortestMessage) {
  const Bytes shortest = encodeRatchetMessage(sampleMessage(0));
  // With an empty ciphertext the message is 32 + 8 + 12 + 16 = 68 bytes.
  ASSERT_EQ(shortest.size(), RATCHET_MESSAGE_MIN_SIZE);
  EXPECT_TRUE(decodeRatchetMessage(shortest).ct.empty());
  // Every length below 68, down to empty, fails with the same length error.
  for (std::size_t size : {0, 1, 40, 67}) {
    EXPECT_THAT([&] { decodeRatchetMessage(Bytes(size, 0)); },
                ThrowsMessage<std::runtime_error>(StrEq("ratchet message too short")))
        << size;
  }
}

// The key is one byte short, the IV one byte long and the tag empty; encoding refuses each with
// std::invalid_argument, a different type from the std::runtime_error that decoding throws.
TEST(RatchetMessageWire, FieldsOfTheWrongSizeAreNotWritten) {
  RatchetMessage badKey = sampleMessage(1);
  badKey.dh.pop_back();
  RatchetMessage badIv = sampleMessage(1);
  badIv.iv.push_back(0);
  RatchetMessage badTag = sampleMessage(1);
  badTag.tag.clear();
  for (const RatchetMessage* message : {&badKey, &badIv, &badTag}) {
    EXPECT_THROW(encodeRatchetMessage(*message), std::invalid_argument);
  }
}

TEST(EnvelopeWire, AnInitEnvelopeCarriesTheAgreementKeys) {
  // Index 0, index 7 and the NO_ONE_TIME_PREKEY marker all go into the same fixed four-byte slot.
  for (std::uint32_t opkIndex : {0u, 7u, NO_ONE_TIME_PREKEY}) {
    const Envelope envelope =
        Envelope::init(pattern(0x01), pattern(0x21), opkIndex, sampleMessage(12));
    const Bytes wire = encodeEnvelope(envelope);
    // A 12-byte ciphertext makes an 80-byte message, and 2 + 32 + 32 + 4 + 80 = 150, which the
    // boundary cases below confirm as the shortest init envelope.
    ASSERT_EQ(wire.size(), INIT_ENVELOPE_MIN_SIZE);
    // Byte 0 is the version, 1; byte 1 is the kind, 0 for init and 1 for data.
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 0);
    EXPECT_EQ(slice(wire, 2, 32), envelope.ik);
    EXPECT_EQ(slice(wire, 34, 32), envelope.spk);
    // The prekey index sits at offset 66 as a big-endian 32-bit value, after the two head bytes
    // and the two 32-byte keys.
    EXPECT_EQ(readU32BE(wire, 66), opkIndex);
    EXPECT_EQ(slice(wire, 70, 80), encodeRatchetMessage(envelope.msg));
    EXPECT_EQ(decodeEnvelope(wire), envelope);
  }
}

TEST(EnvelopeWire, ADataEnvelopeIsTheMessageBehindTwoBytes) {
  const Envelope envelope = Envelope::data(sampleMessage(0));
  const Bytes wire = encodeEnvelope(envelope);
  // The two head bytes plus the 68-byte shortest message.
  ASSERT_EQ(wire.size(), 70u);
  EXPECT_EQ(wire[0], 1);
  EXPECT_EQ(wire[1], 1);
  EXPECT_EQ(slice(wire, 2, 68), encodeRatchetMessage(envelope.msg));
  const Envelope decoded = decodeEnvelope(wire);
  EXPECT_EQ(decoded.kind, EnvelopeKind::Data);
  EXPECT_EQ(decoded.msg, envelope.msg);
}

TEST(EnvelopeWire, InitEnvelopeKeysMustBe32Bytes) {
  EXPECT_THROW(encodeEnvelope(Envelope::init(pattern(1, 31), pattern(2), 0, sampleMessage(12))),
               std::invalid_argument);
  EXPECT_THROW(encodeEnvelope(Envelope::init(pattern(1), {}, 0, sampleMessage(12))),
               std::invalid_argument);
}

// One boundary input for decodeEnvelope together with the outcome expected for it.
struct DecodeCase {
  const char* name;
  Bytes bytes;
  // When this is null the bytes must decode and then re-encode to the identical bytes.
  const char* error;  // nullptr: decodes
};
// Lets gtest name a case by its label in failure output instead of printing its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

// Fills the buffer with 0x5A and then writes only the head bytes that fit, so a total of 0 or 1
// gives input shorter than the two-byte head.
Bytes withHead(std::uint8_t version, std::uint8_t kind, std::size_t total) {
  Bytes bytes(total, 0x5A);
  if (total > 0) bytes[0] = version;
  if (total > 1) bytes[1] = kind;
  return bytes;
}

class EnvelopeDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EnvelopeDecode, KnowsItsBoundaries) {
  const DecodeCase& c = GetParam();
  if (c.error == nullptr) {
    const Envelope envelope = decodeEnvelope(c.bytes);
    EXPECT_EQ(encodeEnvelope(envelope), c.bytes);
  } else {
    EXPECT_THAT([&] { decodeEnvelope(c.bytes); },
                ThrowsMessage<std::runtime_error>(StrEq(c.error)));
  }
}

// The version is checked first: empty and one-byte inputs report it, and so does version 0 even
// with kind 0. The kind comes next: kind 255 in only two bytes is refused for its kind, not its
// length. Then comes each kind's length, 150 for init and 70 for data, each refused one byte
// short.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, EnvelopeDecode,
    ::testing::Values(DecodeCase{"empty", {}, "bad envelope version"},
                      DecodeCase{"versionOnly", {1}, "bad envelope version"},
                      DecodeCase{"version2", withHead(2, 1, 200), "bad envelope version"},
                      DecodeCase{"version0", withHead(0, 0, 200), "bad envelope version"},
                      DecodeCase{"kind2", withHead(1, 2, 200), "bad envelope kind"},
                      DecodeCase{"kind255", withHead(1, 255, 2), "bad envelope kind"},
                      DecodeCase{"init2", withHead(1, 0, 2), "init envelope too short"},
                      DecodeCase{"init149", withHead(1, 0, 149), "init envelope too short"},
                      DecodeCase{"init150", withHead(1, 0, 150), nullptr},
                      DecodeCase{"data2", withHead(1, 1, 2), "ratchet message too short"},
                      DecodeCase{"data69", withHead(1, 1, 69), "ratchet message too short"},
                      DecodeCase{"data70", withHead(1, 1, 70), nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(EnvelopeText, IsPaddedStandardBase64) {
  // Ciphertexts of 12, 13 and 14 bytes give envelopes of 150, 151 and 152 bytes, whose remainders
  // modulo 3 are 0, 1 and 2, so every padding case of the base64 text is covered.
  for (std::size_t ciphertext : {12, 13, 14}) {
    const Envelope envelope =
        Envelope::init(pattern(0xF0), pattern(0xFB), 3, sampleMessage(ciphertext));
    const std::string text = envelopeToText(envelope);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text, base64Encode(encodeEnvelope(envelope)));
    EXPECT_EQ(envelopeFromText(text), envelope);
  }
}

TEST(EnvelopeText, RefusesOtherAlphabetsAndKeepsDecodingErrors) {
  const std::string text = envelopeToText(Envelope::data(sampleMessage(2)));
  // '-' and '_' come from the URL-safe alphabet; the space and the newline show that no whitespace
  // is skipped.
  for (char foreign : {'-', '_', ' ', '\n'}) {
    std::string spoiled = text;
    // Position 4 is well inside the text, away from any trailing padding.
    spoiled[4] = foreign;
    EXPECT_THAT([&] { envelopeFromText(spoiled); },
                ThrowsMessage<std::runtime_error>(StrEq("bad base64 character")))
        << int(foreign);
  }
  // An empty text decodes to zero bytes, so the error that surfaces is the envelope's version
  // error.
  EXPECT_THAT([&] { envelopeFromText(""); },
              ThrowsMessage<std::runtime_error>(StrEq("bad envelope version")));
  // Valid base64 whose bytes pass the version check but fail the kind check; the envelope error
  // comes through unchanged.
  EXPECT_THAT([&] { envelopeFromText("AQI="); },
              ThrowsMessage<std::runtime_error>(StrEq("bad envelope kind")));
}

}  // namespace
}  // namespace vorna
