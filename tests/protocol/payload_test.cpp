/*
 * Fixes the JSON form of message payloads: keys in a set order, escaping only where JSON needs it,
 * optional file fields left out when absent, and unknown fields kept where they stood. Decoding
 * must round-trip, must drop a leading byte order mark, and must refuse each kind of bad input
 * with its own exact error text, which a parameterized suite lists case by case. Typed accessors
 * answer nullopt, rather than throw, when a field is missing or has the wrong JSON type.
 */
#include "protocol/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/bytes.h"

namespace vorna {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Views the encoded bytes as text, so expectations can be written as JSON literals.
std::string encoded(const Payload& payload) {
  return std::string(asText(encodePayload(payload)));
}

// A complete descriptor with its last two optional fields, mime and note, left absent.
FileDescriptor report() {
  return FileDescriptor{"f_123",
                        "report.pdf",
                        4200000,
                        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                        std::nullopt,
                        std::nullopt};
}

TEST(PayloadEncoding, ATextPayloadHasItsKeysInOrder) {
  // Keys come out as v, id, ts, type, text, and the millisecond time is written as an integer.
  EXPECT_EQ(encoded(makeTextPayload("local_1b4e28ba", 1700000000123, "hi")),
            R"({"v":1,"id":"local_1b4e28ba","ts":1700000000123,"type":"text","text":"hi"})");
}

TEST(PayloadEncoding, TextIsEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(encoded(makeTextPayload("x", 0, "say \"h\\i\"\n\t\x01 / é 😀")),
            "{\"v\":1,\"id\":\"x\",\"ts\":0,\"type\":\"text\",\"text\":"
            "\"say \\\"h\\\\i\\\"\\n\\t\\u0001 / é 😀\"}");
  // Invalid UTF-8 in the text is refused at encode time, with a message different from the
  // decoder's "invalid UTF-8".
  EXPECT_THAT([] { encodePayload(makeTextPayload("x", 0, "\xC0\x80")); },
              ThrowsMessage<std::runtime_error>(StrEq("payload text is not valid UTF-8")));
}

TEST(PayloadEncoding, AFileDescriptorLeavesOutAbsentFields) {
  FileDescriptor file = report();
  EXPECT_EQ(
      encoded(makeFilePayload("u", 5, file)),
      R"({"v":1,"id":"u","ts":5,"type":"file","file":{"id":"f_123","name":"report.pdf",)"
      R"("size":4200000,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}})");
  file.mime = "application/pdf";
  file.note = "Q3";
  // Everything from "key" on shows that mime and then note follow the required fields.
  EXPECT_EQ(
      file.toJson().dump().substr(file.toJson().dump().find("\"key\"")),
      R"("key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","mime":"application/pdf","note":"Q3"})");
  file.mime.reset();
  // toJson returns an ordered object, so back() is its last field; note is still last after mime
  // is removed.
  EXPECT_EQ(file.toJson().back(), "Q3");
  EXPECT_FALSE(file.toJson().contains("mime"));
}

TEST(PayloadDecoding, ReadsBackWhatTheClientSends) {
  FileDescriptor file = report();
  file.note = "for you";
  const Payload sent = makeFilePayload("9c5b94b1-35ad-49bb-b118-8e8fc24abf80", 1700000000000, file);
  // Encoding and decoding are compared on the whole value and then through each accessor.
  const Payload received = decodePayload(encodePayload(sent));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(received.type(), "file");
  EXPECT_EQ(received.id(), "9c5b94b1-35ad-49bb-b118-8e8fc24abf80");
  EXPECT_EQ(received.ts(), 1700000000000);
  EXPECT_EQ(received.file(), file);
  // A file payload answers nullopt for text.
  EXPECT_EQ(received.text(), std::nullopt);
}

TEST(PayloadDecoding, KeepsUnknownFieldsInTheirOrder) {
  // The keys are in an unusual order, with unknown fields holding a nested object whose keys are
  // not sorted; the exact re-encoding shows that decoding reorders nothing at any depth.
  const std::string text =
      R"({"type":"text","zeta":[1,{"b":2,"a":1}],"v":1,"text":"hi","id":"m1","ts":12,"alpha":null})";
  const Payload payload = decodePayload(toBytes(text));
  EXPECT_EQ(encoded(payload), text);
  EXPECT_EQ(payload.text(), "hi");
}

TEST(PayloadDecoding, ControlPayloadsNeedNoIdOrTime) {
  // Read receipts carry only ref, and id and ts answer nullopt instead of failing.
  const Payload read = decodePayload(toBytes(R"({"v":1,"type":"read","ref":"local_7"})"));
  EXPECT_EQ(read.type(), "read");
  EXPECT_EQ(read.ref(), "local_7");
  EXPECT_EQ(read.id(), std::nullopt);
  EXPECT_EQ(read.ts(), std::nullopt);
  const Payload edit =
      decodePayload(toBytes(R"({"v":1.0,"type":"edit","ref":"m1","text":"new","ts":5.0})"));
  EXPECT_EQ(edit.text(), "new");
  EXPECT_EQ(edit.ts(), 5);
}

TEST(PayloadDecoding, AByteOrderMarkIsDropped) {
  EXPECT_EQ(decodePayload(toBytes("\xEF\xBB\xBF{\"v\":1,\"type\":\"delete\",\"ref\":\"a\"}")).ref(),
            "a");
}

// The raw input text and the exact error its decoding must throw.
struct BadPayloadCase {
  const char* name;
  std::string bytes;
  std::string error;
};
void PrintTo(const BadPayloadCase& c, std::ostream* os) {
  *os << c.name;
}

class PayloadRefused : public ::testing::TestWithParam<BadPayloadCase> {};

TEST_P(PayloadRefused, WithTheMatchingError) {
  EXPECT_THAT([&] { decodePayload(toBytes(GetParam().bytes)); },
              ThrowsMessage<std::runtime_error>(StrEq(GetParam().error)));
}

// Non-object documents fail on the version, not on their shape. v must be the number 1: the string
// "1", true, 2 and a missing v are all refused. type is matched case-sensitively, and the error
// quotes the value as given, "undefined" when missing. Invalid and truncated UTF-8, empty input,
// trailing text and comments each get their own refusal.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadRefused,
    ::testing::Values(
        BadPayloadCase{"version2", R"({"v":2,"type":"text"})", "unsupported payload version"},
        BadPayloadCase{"versionAsText", R"({"v":"1","type":"text"})",
                       "unsupported payload version"},
        BadPayloadCase{"versionMissing", R"({"type":"text"})", "unsupported payload version"},
        BadPayloadCase{"versionTrue", R"({"v":true,"type":"text"})", "unsupported payload version"},
        BadPayloadCase{"array", R"([{"v":1,"type":"text"}])", "unsupported payload version"},
        BadPayloadCase{"null", "null", "unsupported payload version"},
        BadPayloadCase{"number", "1", "unsupported payload version"},
        BadPayloadCase{"typing", R"({"v":1,"type":"typing"})", "unknown payload type: typing"},
        BadPayloadCase{"typeCase", R"({"v":1,"type":"Text"})", "unknown payload type: Text"},
        BadPayloadCase{"typeMissing", R"({"v":1})", "unknown payload type: undefined"},
        BadPayloadCase{"typeNumber", R"({"v":1,"type":3})", "unknown payload type: 3"},
        BadPayloadCase{"typeNull", R"({"v":1,"type":null})", "unknown payload type: null"},
        BadPayloadCase{"invalidUtf8", "{\"v\":1,\"type\":\"text\",\"text\":\"\xC0\x80\"}",
                       "invalid UTF-8"},
        BadPayloadCase{"truncatedUtf8", "{\"v\":1,\"type\":\"text\",\"text\":\"\xE2\x82\"}",
                       "invalid UTF-8"},
        BadPayloadCase{"empty", "", "payload is not valid JSON"},
        BadPayloadCase{"notJson", "hello", "payload is not valid JSON"},
        BadPayloadCase{"trailingGarbage", R"({"v":1,"type":"text"} x)",
                       "payload is not valid JSON"},
        BadPayloadCase{"comment", R"({"v":1,/*x*/"type":"text"})", "payload is not valid JSON"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PayloadAccessors, AnswerNothingForFieldsOfTheWrongType) {
  // Each field an accessor reads is given the wrong JSON type, yet decoding succeeds because only
  // v and type are checked.
  const Payload odd =
      decodePayload(toBytes(R"({"v":1,"type":"file","id":5,"ts":"now","text":["a"],"ref":{},)"
                            R"("file":{"id":"f","name":"n","size":-1,"sha256":"","key":""}})"));
  EXPECT_EQ(odd.id(), std::nullopt);
  EXPECT_EQ(odd.ts(), std::nullopt);
  EXPECT_EQ(odd.text(), std::nullopt);
  EXPECT_EQ(odd.ref(), std::nullopt);
  // The descriptor is otherwise complete; the negative size alone makes file() answer nullopt.
  EXPECT_EQ(odd.file(), std::nullopt) << "a negative size";

  // ts must be an integer: both 1.5 and 1e300, which is beyond any 64-bit integer, give nullopt.
  EXPECT_EQ(decodePayload(toBytes(R"({"v":1,"type":"text","ts":1.5})")).ts(), std::nullopt);
  EXPECT_EQ(decodePayload(toBytes(R"({"v":1,"type":"text","ts":1e300})")).ts(), std::nullopt);
}

TEST(PayloadAccessors, AFileDescriptorNeedsItsRequiredFields) {
  const nlohmann::ordered_json complete = report().toJson();
  EXPECT_EQ(FileDescriptor::fromJson(complete), report());
  // Removing any one of the five required fields makes fromJson answer nullopt.
  for (const char* field : {"id", "name", "size", "sha256", "key"}) {
    nlohmann::ordered_json missing = complete;
    missing.erase(field);
    EXPECT_EQ(FileDescriptor::fromJson(missing), std::nullopt) << field;
  }
  // The demo file has an empty digest and key, and a mime type; a mime that
  // is not text counts as absent.
  nlohmann::ordered_json demo = complete;
  // Empty strings still count as present for the digest and key, and a mime that is not a string
  // is dropped rather than failing the whole descriptor.
  demo["sha256"] = "";
  demo["key"] = "";
  demo["mime"] = 7;
  const auto parsed = FileDescriptor::fromJson(demo);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->key, "");
  EXPECT_EQ(parsed->mime, std::nullopt);
  // A non-object gives nullopt here, while the Payload constructor below throws.
  EXPECT_EQ(FileDescriptor::fromJson(nlohmann::ordered_json::array()), std::nullopt);
}

TEST(PayloadAccessors, APayloadIsAlwaysAnObject) {
  // The constructor refuses anything but an object, so every Payload value holds one and its
  // accessors can look up keys.
  EXPECT_THROW(Payload(nlohmann::ordered_json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace vorna
