/*
 * Tests the byte helpers used by the crypto code: base64 in the standard and URL-safe alphabets,
 * hex, UTF-8 with byte order marks, byte concatenation, big-endian integers and constant-time
 * comparison. Each TEST stands alone. The base64 tests check both alphabets side by side and pin
 * down exactly how lenient the decoder is: where it stops, how it treats padding, and which
 * characters it refuses.
 */
#include "crypto/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vorna {
namespace {

using ::testing::ElementsAre;
using ::testing::ThrowsMessage;

// One input with its padded standard encoding and its unpadded URL-safe encoding, so that each row
// checks both directions of both alphabets.
struct Base64Case {
  Bytes bytes;
  std::string standard;
  std::string urlSafe;
};

TEST(Base64, EncodesWithEachAlphabetAndPadding) {
  // A single 0xFF byte leaves 8 bits: "/w" plus two pad characters in the standard form, and "_w"
  // with no padding in the URL form. The 0xFB, 0xFF row is the one that produces both '+' and '/',
  // and so shows both swapped characters.
  const Base64Case cases[] = {
      {{}, "", ""},
      {{0xFF}, "/w==", "_w"},
      {{0xFB, 0xFF}, "+/8=", "-_8"},
      {{0x41}, "QQ==", "QQ"},
      {{0x00, 0x10, 0x83}, "ABCD", "ABCD"},
      {toBytes("hello world"), "aGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.standard);
    EXPECT_EQ(base64UrlEncode(c.bytes), c.urlSafe);
    // Streaming the text into the assertion names the failing row.
    EXPECT_EQ(base64Decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64UrlDecode(c.urlSafe), c.bytes) << c.urlSafe;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  Bytes bytes;
  // The buffer grows by one byte each round, so lengths 0 to 299 cover every remainder mod 3.
  // Because 7 is odd, the values n * 7 + 3 mod 256 take every byte value within the first 256
  // rounds.
  for (int n = 0; n < 300; ++n) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
    // The unpadded length is 4 characters per full 3-byte group plus remainder + 1 for a partial
    // group. For example, 5 bytes give 4 * 1 + 3 = 7 characters.
    EXPECT_EQ(base64UrlEncode(bytes).size(),
              4 * (bytes.size() / 3) + (bytes.size() % 3 == 0 ? 0 : bytes.size() % 3 + 1));
    bytes.push_back(static_cast<std::uint8_t>(n * 7 + 3));
  }
}

struct LenientCase {
  const char* text;
  Bytes bytes;
};

// Both decoders accept padding that is missing, partial or complete. "QUJDR" holds 30 bits, which
// gives three whole bytes with 6 bits dropped. A leading "=" ends the input at once, so "=QUJD"
// decodes to nothing.
TEST(Base64, DecoderIsLenientAboutPaddingAndTrailingBits) {
  const LenientCase cases[] = {
      {"QQ", {0x41}},
      {"QQ==", {0x41}},
      {"QQ=", {0x41}},
      {"QQ==!!not base64 at all", {0x41}},  // "=" ends the input
      {"QR", {0x41}},                       // non-zero trailing bits are dropped
      {"Q", {}},                            // a lone last character adds nothing
      {"QUJDRA", {0x41, 0x42, 0x43, 0x44}},
      {"QUJDR", {0x41, 0x42, 0x43}},  // five characters give three bytes
      {"=QUJD", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64UrlDecode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, UrlDecoderStopsAtAnInnerEquals) {
  // The URL decoder also stops at "=", even though its encoder never writes one, so only the bytes
  // before the first "=" come back.
  EXPECT_EQ(base64UrlDecode("QQ=QUJD=="), Bytes{0x41});
}

TEST(Base64, RefusesCharactersOutsideTheAlphabet) {
  // The standard decoder refuses the URL characters, whitespace, a non-ASCII byte and '.'. The
  // "QQ\r\n==" row shows that whitespace before the first "=" is still refused.
  const char* standardBad[] = {"ab-c", "ab_c", "ab c", "ab\nc", "ab\tc", "é", "ab.c", "QQ\r\n=="};
  for (const char* text : standardBad) {
    EXPECT_THAT([&] { base64Decode(text); },
                ThrowsMessage<std::runtime_error>("bad base64 character"))
        << text;
  }
  // The URL decoder refuses the standard alphabet's '+' and '/'.
  const char* urlBad[] = {"ab+c", "ab/c", "ab c", "ab\nc", "Q Q=="};
  for (const char* text : urlBad) {
    EXPECT_THAT([&] { base64UrlDecode(text); },
                ThrowsMessage<std::runtime_error>("bad base64 character"))
        << text;
  }
  // After the first "=" nothing is inspected.
  EXPECT_NO_THROW(base64Decode("QQ==-_ \n"));
}

// Output is always lower case. Odd-length input ("abc") and non-hex characters ("zz") throw.
TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(hexEncode({}), "");
  EXPECT_EQ(hexEncode(Bytes{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  EXPECT_EQ(hexDecode("000FA0ff"), (Bytes{0x00, 0x0F, 0xA0, 0xFF}));
  EXPECT_THROW(hexDecode("abc"), std::runtime_error);
  EXPECT_THROW(hexDecode("zz"), std::runtime_error);
}

TEST(Utf8, EncodeGivesTheBytesWithoutByteOrderMark) {
  // The std::string already holds UTF-8, so encoding copies its bytes unchanged and adds no byte
  // order mark.
  EXPECT_EQ(utf8Encode("h\xC3\xA9"), (Bytes{'h', 0xC3, 0xA9}));
  EXPECT_EQ(utf8Encode(""), Bytes{});
}

TEST(Utf8, DecodeAcceptsWellFormedTextAndDropsOneByteOrderMark) {
  // Only one byte order mark, and only at the very start, is dropped. A second mark, or one after
  // other text, stays in the result.
  EXPECT_EQ(utf8Decode(Bytes{0xEF, 0xBB, 0xBF, 0x41}), "A");
  EXPECT_EQ(utf8Decode(Bytes{0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), "\xEF\xBB\xBF");
  EXPECT_EQ(utf8Decode(Bytes{0x41, 0xEF, 0xBB, 0xBF}), "A\xEF\xBB\xBF");
  // Mixes well-formed sequences of each length from one to four bytes, which must come back
  // unchanged.
  const std::string valid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF";
  EXPECT_EQ(utf8Decode(asBytes(valid)), valid);
  EXPECT_EQ(utf8Decode(Bytes{}), "");
}

TEST(Utf8, DecodeRefusesMalformedSequences) {
  const Bytes bad[] = {
      {0xC0, 0x80},              // overlong NUL
      {0xC1, 0xBF},              // overlong
      {0xE0, 0x80, 0xAF},        // overlong three-byte
      {0xF0, 0x8F, 0xBF, 0xBF},  // overlong four-byte
      {0xED, 0xA0, 0x80},        // encoded surrogate
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xF5, 0x80, 0x80, 0x80},
      {0x80},        // lone continuation
      {0x41, 0xC3},  // truncated at the end
      {0xE2, 0x82},
      {0xE2, 0x41, 0xAC},  // missing continuation
      {0xFF},
  };
  for (const Bytes& bytes : bad) {
    // Hex of the refused input identifies the failing row.
    EXPECT_THROW(utf8Decode(bytes), std::runtime_error) << hexEncode(bytes);
  }
}

TEST(ConcatBytes, JoinsPartsInOrder) {
  const Bytes a{1, 2}, b{}, c{3};
  // The empty middle part contributes nothing, and the parts keep their argument order.
  EXPECT_EQ(concatBytes(a, b, c), (Bytes{1, 2, 3}));
  EXPECT_EQ(concatBytes({}), Bytes{});
  // The result holds only 'V','R','N', so asBytes of a literal leaves out the terminating NUL.
  EXPECT_EQ(concatBytes(asBytes("VRN"), a), (Bytes{'V', 'R', 'N', 1, 2}));
}

TEST(BigEndian, WritesAndRefusesOutOfRangeValues) {
  // Values are written most significant byte first.
  EXPECT_THAT(u32BE(0), ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(u32BE(0x01020304), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(u32BE(4294967295LL), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
  // Both 2^32 and negative values are refused with the same message.
  EXPECT_THAT([] { u32BE(4294967296LL); }, ThrowsMessage<std::runtime_error>("u32 overflow"));
  EXPECT_THAT([] { u32BE(-1); }, ThrowsMessage<std::runtime_error>("u32 overflow"));

  EXPECT_THAT(u64BE(4294967296LL), ElementsAre(0, 0, 0, 1, 0, 0, 0, 0));
  // u64BE accepts the full unsigned range but refuses negative signed arguments, even though -1
  // and the maximum share a bit pattern.
  EXPECT_THAT(u64BE(std::numeric_limits<std::uint64_t>::max()),
              ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_THAT([] { u64BE(-1); }, ThrowsMessage<std::runtime_error>("u64 overflow"));
  EXPECT_THAT([] { u64BE(std::numeric_limits<std::int64_t>::min()); },
              ThrowsMessage<std::runtime_error>("u64 overflow"));
}

TEST(BigEndian, ReadsUnsignedAtAnOffset) {
  // Offset 1 starts the run of four 0xFF bytes. The 8-byte read at offset 1 spans bytes 1 to 8.
  const Bytes bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(readU32BE(bytes, 1), 4294967295u);
  EXPECT_EQ(readU32BE(bytes, 5), 0x01020304u);
  EXPECT_EQ(readU64BE(bytes, 1), 0xFFFFFFFF01020304ull);
  // A value with its top bit set round-trips, which shows the read does no sign extension.
  EXPECT_EQ(readU64BE(u64BE(0x8000000000000001ull), 0), 0x8000000000000001ull);
}

TEST(ConstantTimeEqual, ComparesWholeStrings) {
  EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
  EXPECT_TRUE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
  EXPECT_FALSE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
  EXPECT_FALSE(constantTimeEqual(Bytes{9, 2, 3}, Bytes{1, 2, 3}));
  // Inputs of different lengths compare unequal even when one is a prefix of the other.
  EXPECT_FALSE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(constantTimeEqual(Bytes{}, Bytes{0}));
  EXPECT_TRUE(constantTimeEqualText("abc", "abc"));
  EXPECT_FALSE(constantTimeEqualText("abc", "abd"));
  EXPECT_FALSE(constantTimeEqualText("abc", "ab"));
  EXPECT_TRUE(constantTimeEqualText("", ""));
}

}  // namespace
}  // namespace vorna
