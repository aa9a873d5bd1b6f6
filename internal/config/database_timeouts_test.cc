/*
 * Pins which texts the duration parser takes and what the two timeout readers do with unset, valid
 * and refused settings. The parser runs alone over a table. The readers then share one Config
 * whose two text fields are overwritten from step to step, so each block of expectations belongs
 * to the assignments just above it.
 */
#include "internal/config/database_timeouts.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {
using ::pixvale::result::HasErrc;
using std::chrono::milliseconds;

TEST(DatabaseTimeoutsTest, DurationsAreSecondsOrMilliseconds) {
  const struct {
    std::string text;
    // nullopt marks a text that must be refused. The upper bound is one day inclusive: 86400
    // seconds passes and 86401 does not.
    std::optional<milliseconds> want;
  } cases[] = {
      {"30", milliseconds(30000)},
      {"30s", milliseconds(30000)},
      {"1500ms", milliseconds(1500)},
      {"1ms", milliseconds(1)},
      {"86400", milliseconds(86400000)},
      {"86401", std::nullopt},
      {"0", std::nullopt},
      {"0ms", std::nullopt},
      {"-5", std::nullopt},
      {"s", std::nullopt},
      {"ms", std::nullopt},
      {"10m", std::nullopt},
      {"1.5s", std::nullopt},
      {" 10", std::nullopt},
      {"10 s", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's text to a failure, since every row fails at the same EXPECT_EQ.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDuration(c.text), c.want);
  }
}

TEST(DatabaseTimeoutsTest, UnsetGivesTheDefaultsAndABadTextNamesItsVariable) {
  Config config;
  EXPECT_EQ(DatabaseStatementTimeout(config).value(), milliseconds(30000));
  EXPECT_EQ(DatabaseQueryDeadline(config).value(), milliseconds(10000));

  config.DBStatementTimeout = "5s";
  config.DBQueryDeadline = "2500ms";
  EXPECT_EQ(DatabaseStatementTimeout(config).value(), milliseconds(5000));
  EXPECT_EQ(DatabaseQueryDeadline(config).value(), milliseconds(2500));

  config.DBStatementTimeout = "soon";
  // A zero is refused just as a word is, so it cannot serve as a way to write "no deadline".
  config.DBQueryDeadline = "0";
  result::Result<milliseconds> statement = DatabaseStatementTimeout(config);
  result::Result<milliseconds> deadline = DatabaseQueryDeadline(config);
  EXPECT_THAT(statement, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_THAT(deadline, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_NE(statement.error().message.find("DATABASE_STATEMENT_TIMEOUT"), std::string::npos);
  EXPECT_NE(deadline.error().message.find("DATABASE_QUERY_DEADLINE"), std::string::npos);
}

}  // namespace
}  // namespace pixvale::config
