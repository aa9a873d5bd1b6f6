/*
 * Tests the text store first from one thread, where empty keys and empty values count as ordinary
 * entries and deleting an absent key does nothing, then from eight threads that write, read and
 * delete the same three keys at once.
 */
#include "internal/session/session.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::session {
namespace {

TEST(SessionManagerTest, SetGetDelete) {
  SessionManager store;
  EXPECT_EQ(store.Get("never set"), "");
  store.Set("k", "first");
  EXPECT_EQ(store.Get("k"), "first");
  store.Set("k", "second");
  EXPECT_EQ(store.Get("k"), "second");
  store.Set("", "empty key");
  store.Set("empty value", "");
  EXPECT_EQ(store.Get(""), "empty key");
  EXPECT_EQ(store.Get("empty value"), "");
  store.Delete("absent");
  EXPECT_EQ(store.Get("k"), "second");
  store.Delete("k");
  EXPECT_EQ(store.Get("k"), "");
  store.Delete("k");
  EXPECT_EQ(store.Get(""), "empty key");
}

// Each writer only ever stores whole values of one repeated letter; a torn or mixed entry
// would show up as a value that is not one of them.
TEST(SessionManagerTest, ManyThreadsSeeOnlyWholeEntries) {
  SessionManager store;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr std::size_t kLength = 64;
  const std::vector<std::string> keys = {"a", "b", "c"};
  std::vector<std::vector<std::string>> bad(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &keys, &bad, t] {
      const std::string mine(kLength, static_cast<char>('A' + t));
      for (int i = 0; i < kRounds; ++i) {
        const std::string& key = keys[static_cast<std::size_t>(i) % keys.size()];
        // The key also follows i % 3, so each thread repeats one operation per key: thread 0 sets
        // "a", reads "b" and deletes "c", while thread 1 reads "a", deletes "b" and sets "c".
        // Across the threads every key is set, read and deleted concurrently.
        switch ((i + t) % 3) {
          case 0:
            store.Set(key, mine);
            break;
          case 1: {
            const std::string seen = store.Get(key);
            const bool whole =
                seen.empty() ||
                (seen.size() == kLength && seen.find_first_not_of(seen[0]) == std::string::npos &&
                 seen[0] >= 'A' && seen[0] < 'A' + kThreads);
            if (!whole) bad[static_cast<std::size_t>(t)].push_back(seen);
            break;
          }
          default:
            store.Delete(key);
            break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // front() is evaluated only when the check fails, so it is not called on an empty list.
  for (const auto& seen : bad) EXPECT_TRUE(seen.empty()) << seen.front();
  store.Set("a", "after");
  EXPECT_EQ(store.Get("a"), "after");
}

}  // namespace
}  // namespace pixvale::session
