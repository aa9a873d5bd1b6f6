/*
 * Covers the byte-size parser on a table of texts, then the limit read through Config when unset,
 * valid and refused. The unset case depends on the machine running the test, so it checks bounds
 * rather than one value.
 */
#include "internal/config/head_memory.h"

#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

TEST(HeadMemoryTest, ReadsBytesAndBinaryMultiples) {
  const struct {
    std::string text;
    // nullopt marks a refused text. The largest rows probe overflow: 2^64 - 1 still fits, 2^64
    // does not, and 17179869184G would be 2^34 times 2^30, again 2^64.
    std::optional<std::size_t> bytes;
  } cases[] = {
      {"1", 1},
      {"65536", 65536},
      {"64K", 64 * 1024},
      {"256M", 256UL << 20},
      {"2G", 2UL << 30},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0M", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1k", std::nullopt},
      {"1KB", std::nullopt},
      {"1.5G", std::nullopt},
      {"18446744073709551615", 18446744073709551615UL},
      {"18446744073709551616", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseByteSize(c.text), c.bytes);
  }
}

TEST(HeadMemoryTest, UnsetIsAQuarterOfTheMemoryAtMostAndBadTextIsRefused) {
  Config config;
  result::Result<std::size_t> fallback = HeadMemoryLimit(config);
  ASSERT_THAT(fallback, IsOk());
  EXPECT_GT(*fallback, 0U);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  // An upper bound and not an equality, because a control group limit below the machine's memory
  // makes the default smaller.
  EXPECT_LE(*fallback, static_cast<std::size_t>(pages) *
                           static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 4);
  config.HeadMemoryLimit = "8M";
  EXPECT_EQ(HeadMemoryLimit(config).value(), 8UL << 20);
  config.HeadMemoryLimit = "lots";
  result::Result<std::size_t> bad = HeadMemoryLimit(config);
  ASSERT_THAT(bad, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_NE(bad.error().message.find("HEAD_MEMORY_LIMIT"), std::string::npos);
}

}  // namespace
}  // namespace pixvale::config
