/*
 * Checks how a ContainerHeader becomes compact JSON and back: which characters are escaped, which
 * names and notes are refused as not UTF-8, how lengths are counted in UTF-16 code units, how the
 * container's total byte size follows from the header, and which members validateContainerHeader
 * refuses and with what text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "files/container_header.h"

namespace vorna {
namespace {

using nlohmann::ordered_json;

// Builds long names and notes for the length limits; repeat(kEmoji, 128) is 512 bytes but 256
// UTF-16 code units.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units

TEST(ContainerHeaderJson, EscapesExactlyWhatJsonRequires) {
  struct Case {
    std::string name;
    std::string expectedName;
  };
  const Case cases[] = {
      {"plain.txt", R"("plain.txt")"},
      {"say \"hi\"\\now", R"("say \"hi\"\\now")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1b\x1f", 3) + std::string(1, '\0'), R"("\u0001\u001b\u001f\u0000")"},
      // DEL, slash, U+2028 and non-ASCII stay as they are.
      {"\x7f/\xE2\x80\xA8\xC3\xA9" + kEmoji, "\"\x7f/\xE2\x80\xA8\xC3\xA9" + kEmoji + "\""},
  };
  for (const auto& c : cases) {
    ContainerHeader header;
    header.name = c.name;
    header.size = 5;
    // The expected text shows no whitespace, the member order name, note, size, chunkSize, app,
    // and what an untouched header carries: an empty note, chunk size 1048576 and app VORNA.
    EXPECT_EQ(serializeContainerHeader(header),
              "{\"name\":" + c.expectedName +
                  ",\"note\":\"\",\"size\":5,\"chunkSize\":1048576,\"app\":\"VORNA\"}");
  }
}

// The inputs are a lone 0xFF byte, the overlong two-byte form of NUL and the encoding of a UTF-16
// surrogate; a bad note gets the same text as a bad name.
TEST(ContainerHeaderJson, RefusesNamesAndNotesThatAreNotUtf8) {
  for (const auto& [name, note] : std::vector<std::pair<std::string, std::string>>{
           {"bad\xff", ""}, {"ok", "\xC0\x80"}, {"\xED\xA0\x80", ""}}) {
    ContainerHeader header;
    header.name = name;
    header.note = note;
    try {
      serializeContainerHeader(header);
      ADD_FAILURE() << "accepted " << name << " / " << note;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "bad file name");
    }
  }
}

TEST(ContainerHeaderJson, ParsesBackToTheSameHeader) {
  ContainerHeader header;
  header.name = "r\xC3\xA9sum\xC3\xA9 \"final\"\n" + kEmoji;
  header.note = "tab\there";
  // Largest size the validator accepts; one more is refused in the validation cases.
  header.size = 9007199254740991;
  header.chunkSize = 16777216;
  EXPECT_EQ(validateContainerHeader(ordered_json::parse(serializeContainerHeader(header))), header);
}

TEST(ContainerHeaderJson, CountsUtf16CodeUnits) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  // Counts code units, not bytes: these five bytes give two units, and the four-byte emoji alone
  // gives two.
  EXPECT_EQ(utf16Length("\xC3\xA9\xE2\x82\xAC"), 2u);  // é €
  EXPECT_EQ(utf16Length(kEmoji + "a"), 3u);
}

TEST(ContainerHeaderJson, SizeFormulaCountsPrefixHeaderRecordsAndContent) {
  ContainerHeader header;
  header.name = "a";
  header.chunkSize = 1024;
  const std::uint64_t headerBytes = serializeContainerHeader(header).size();
  struct Case {
    std::uint64_t size;
    std::uint64_t records;
  };
  for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{1024, 1}, Case{1025, 2}, Case{4096, 4}}) {
    header.size = c.size;
    // Digits of the size are part of the header.
    const std::uint64_t headerNow = serializeContainerHeader(header).size();
    // headerBytes was measured with a one-digit size, so each case adds its digit count less one;
    // size 4096 makes the header three bytes longer.
    EXPECT_EQ(headerNow, headerBytes - 1 + std::to_string(c.size).size());
    // Records are size over chunk size rounded up, none for empty content; 1025 bytes in chunks of
    // 1024 need two.
    EXPECT_EQ(containerChunkCount(c.size, 1024), c.records);
    // Nine prefix bytes, the header, 36 bytes of framing per record and the content; for 1025
    // bytes that is 9 + headerNow + 72 + 1025.
    EXPECT_EQ(containerSize(header), 9 + headerNow + 36 * c.records + c.size);
  }
}

// A header that passes, with one member replaced (or removed when the value
// is discarded).
std::string withMember(const std::string& key, const ordered_json& value) {
  ordered_json header = {
      {"name", "a.txt"}, {"note", ""}, {"size", 10}, {"chunkSize", 1024}, {"app", "VORNA"}};
  // Cases built with `missing` use this branch to test an absent member while the other four stay
  // valid.
  if (value.is_discarded()) {
    header.erase(key);
  } else {
    // Assigning to an existing key of ordered_json keeps its position, so only the value changes.
    header[key] = value;
  }
  return header.dump();
}

TEST(ValidateContainerHeader, RefusesEachBadMemberWithItsText) {
  const auto missing = ordered_json(ordered_json::value_t::discarded);
  struct Case {
    std::string json;
    std::string expected;  // empty: accepted
  };
  // Each case keeps the other members valid where it can, so the text names the member at fault.
  // The name limit counts UTF-16 code units, not bytes: 255 two-byte é pass while 128 emoji fail.
  // Whole numbers written as 1e3 or 1024.0 count as integers; chunk size must lie in
  // 1024..16777216.
  const Case cases[] = {
      // `app` is checked before anything else.
      {R"({"name":"","note":5,"size":-1,"chunkSize":0})", "not a VORNA file"},
      {withMember("app", "vorna"), "not a VORNA file"},
      {withMember("app", 1), "not a VORNA file"},
      {R"(["VORNA"])", "not a VORNA file"},
      {R"("VORNA")", "not a VORNA file"},
      // then name, note, size, chunk size, each before the next
      {R"({"app":"VORNA","name":"","note":5,"size":-1,"chunkSize":0})", "bad file name in header"},
      {withMember("name", missing), "bad file name in header"},
      {withMember("name", 7), "bad file name in header"},
      {withMember("name", repeat("x", 256)), "bad file name in header"},
      {withMember("name", repeat(kEmoji, 128)), "bad file name in header"},
      {withMember("name", repeat(kEmoji, 127) + "x"), ""},
      {withMember("name", repeat("\xC3\xA9", 255)), ""},
      {R"({"app":"VORNA","name":"a","size":-1,"chunkSize":0})", "bad note in header"},
      {withMember("note", nullptr), "bad note in header"},
      {withMember("note", repeat("n", 4097)), "bad note in header"},
      {withMember("note", repeat("n", 4096)), ""},
      {withMember("size", missing), "bad size in header"},
      {withMember("size", -1), "bad size in header"},
      {withMember("size", 1.5), "bad size in header"},
      {withMember("size", "10"), "bad size in header"},
      {withMember("size", 9007199254740992u), "bad size in header"},
      {withMember("size", 9007199254740991u), ""},
      {withMember("size", 0), ""},
      {R"({"name":"a","note":"","size":1e3,"chunkSize":1024.0,"app":"VORNA"})", ""},
      {withMember("chunkSize", missing), "bad chunk size in header"},
      {withMember("chunkSize", 1023), "bad chunk size in header"},
      {withMember("chunkSize", 16777217), "bad chunk size in header"},
      {withMember("chunkSize", 1024.5), "bad chunk size in header"},
      {withMember("chunkSize", true), "bad chunk size in header"},
      {withMember("chunkSize", 16777216), ""},
  };
  // An empty outcome means nothing was thrown, matching the empty expected text of accepted cases.
  for (const auto& c : cases) {
    std::string outcome;
    try {
      validateContainerHeader(ordered_json::parse(c.json));
    } catch (const std::runtime_error& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.expected) << c.json;
  }
}

TEST(ValidateContainerHeader, TakesWholeNumbersInAnyJsonFormAndKeepsOtherMembers) {
  const ContainerHeader header = validateContainerHeader(ordered_json::parse(
      R"({"z":[1],"name":"a","note":"","size":1e3,"chunkSize":1024.0,"app":"VORNA","mime":"x"})"));
  EXPECT_EQ(header.size, 1000u);
  EXPECT_EQ(header.chunkSize, 1024u);
  // Unknown members are kept in their original order, with the five known ones taken out.
  EXPECT_EQ(header.otherMembers.dump(), R"({"z":[1],"mime":"x"})");
}

}  // namespace
}  // namespace vorna
