#include "protocol/skipped_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorna {
namespace {

// A small store (capacity 3) so that age order and eviction show.
class SkippedKeysTest : public ::testing::Test {
 protected:
  static Bytes chain(char name) { return Bytes(32, static_cast<std::uint8_t>(name)); }
  static SecretBytes key(std::uint8_t value) { return SecretBytes(Bytes(32, value)); }

  void put(char name, std::uint64_t n, std::uint8_t value) {
    store.put(chain(name), n, key(value));
  }

  // "a1=7" for each entry, oldest first.
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& entry : store) {
      out.push_back(std::string(1, static_cast<char>(entry.ratchetKey[0])) +
                    std::to_string(entry.n) + "=" + std::to_string(entry.messageKey[0]));
    }
    return out;
  }

  SkippedKeys store{3};
};

using ::testing::ElementsAre;

TEST_F(SkippedKeysTest, KeysAreFoundByChainAndNumber) {
  put('a', 1, 7);
  put('b', 1, 8);
  ASSERT_NE(store.find(chain('a'), 1), nullptr);
  EXPECT_EQ((*store.find(chain('a'), 1))[0], 7);
  EXPECT_EQ(store.find(chain('a'), 2), nullptr);
  EXPECT_EQ(store.find(chain('c'), 1), nullptr);
  store.erase(chain('a'), 1);
  EXPECT_EQ(store.find(chain('a'), 1), nullptr);
  EXPECT_THAT(contents(), ElementsAre("b1=8"));
}

TEST_F(SkippedKeysTest, AFullStoreDropsItsOldestKey) {
  put('a', 1, 1);
  put('a', 2, 2);
  put('b', 0, 3);
  put('b', 1, 4);
  EXPECT_THAT(contents(), ElementsAre("a2=2", "b0=3", "b1=4"));
  EXPECT_EQ(store.find(chain('a'), 1), nullptr);
}

TEST_F(SkippedKeysTest, ARepeatedIdentifierReplacesTheKeyAndKeepsItsAge) {
  put('a', 1, 1);
  put('a', 2, 2);
  put('a', 1, 9);
  EXPECT_THAT(contents(), ElementsAre("a1=9", "a2=2"));
}

TEST_F(SkippedKeysTest, AFullStoreEvictsEvenWhenTheIdentifierIsHeld) {
  put('a', 1, 1);
  put('a', 2, 2);
  put('a', 3, 3);
  put('a', 2, 9);  // the oldest (a1) goes first, then a2 is replaced in place
  EXPECT_THAT(contents(), ElementsAre("a2=9", "a3=3"));
  put('a', 2, 5);
  put('a', 4, 4);
  put('a', 2, 6);  // full again: a2 itself is the oldest, goes, and comes back as the newest
  EXPECT_THAT(contents(), ElementsAre("a3=3", "a4=4", "a2=6"));
}

TEST_F(SkippedKeysTest, RestoringKeepsEveryStoredKey) {
  for (std::uint8_t i = 0; i < 5; ++i) store.restore(chain('a'), i, key(i));
  EXPECT_EQ(store.size(), 5u);
  SkippedKeys moved = std::move(store);
  ASSERT_NE(moved.find(chain('a'), 4), nullptr) << "lookups survive a move of the store";
  EXPECT_EQ((*moved.find(chain('a'), 4))[0], 4);
}

}  // namespace
}  // namespace vorna
