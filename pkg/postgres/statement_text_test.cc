/*
 * Puts statements through NumberPlaceholders and ExpandPlaceholders and compares the results with
 * expected texts. The parameterized test gives each statement to both functions, so they must
 * agree on which "?" is a parameter. A separate test covers values that hold control characters,
 * which only ExpandPlaceholders sees.
 */
#include "pkg/postgres/internal/statement_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::postgres {
namespace {

struct TextCase {
  std::string sql;
  std::string numbered;
  std::size_t parameters;
  std::string expanded;  // with the values 'it''s', 7, NULL and a secret, in that order
};

class StatementTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(StatementTextTest, ParametersAreNumberedAndExpandedOutsideQuotesAndComments) {
  // Values are used up in order: a case with fewer than four parameters leaves the rest unused,
  // and in the one with five the last "?" stays.
  const std::vector<sql::Param> params{sql::Text("it's"), sql::Int(7), sql::Null(),
                                       sql::SecretText("hunter2")};
  const NumberedText numbered = NumberPlaceholders(GetParam().sql);
  EXPECT_EQ(numbered.text, GetParam().numbered);
  EXPECT_EQ(numbered.parameters, GetParam().parameters);
  EXPECT_EQ(ExpandPlaceholders(GetParam().sql, params), GetParam().expanded);
}

// An unterminated literal runs to the end of the text, so its "?" is not counted. Numbering turns
// the name `x``y"z` into "x`y""z", while expansion copies it unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatementTextTest,
    testing::Values(
        TextCase{"SELECT 1", "SELECT 1", 0, "SELECT 1"},
        TextCase{"INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)",
                 "INSERT INTO t (a, b, c, d) VALUES ($1, $2, $3, $4)", 4,
                 "INSERT INTO t (a, b, c, d) VALUES ('it''s', 7, NULL, '[redacted]')"},
        TextCase{"SELECT '?', 'a''?', \"c?\" FROM t WHERE a = ?",
                 "SELECT '?', 'a''?', \"c?\" FROM t WHERE a = $1", 1,
                 "SELECT '?', 'a''?', \"c?\" FROM t WHERE a = 'it''s'"},
        TextCase{"SELECT ? -- why?\n, ? /* or? */ , ?", "SELECT $1 -- why?\n, $2 /* or? */ , $3", 3,
                 "SELECT 'it''s' -- why?\n, 7 /* or? */ , NULL"},
        TextCase{"SELECT ?,?,?,?,?", "SELECT $1,$2,$3,$4,$5", 5,
                 "SELECT 'it''s',7,NULL,'[redacted]',?"},
        TextCase{"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0, "SELECT 'unterminated ?"},
        TextCase{"SELECT `a?`, m.`b` FROM `t` WHERE `c` = ?",
                 "SELECT \"a?\", m.\"b\" FROM \"t\" WHERE \"c\" = $1", 1,
                 "SELECT `a?`, m.`b` FROM `t` WHERE `c` = 'it''s'"},
        TextCase{"SELECT `x``y\"z`, '`', ?", "SELECT \"x`y\"\"z\", '`', $1", 1,
                 "SELECT `x``y\"z`, '`', 'it''s'"}));

// A client's bytes in a bound value must not drive the terminal that shows the trace; the
// statement's own text and the other characters of values stay as they are.
TEST(StatementTextTest, ControlCharactersOfValuesAreExpandedEscaped) {
  using std::string_literals::operator""s;
  // The s suffix keeps the full length; without it the text would end at the \x00 byte.
  const std::vector<sql::Param> params{sql::Text("a\x1b[2J\a\r\nb\x7f\xc2\x9b\x00z'"s),
                                       sql::Text("caf\xc3\xa9 \"q\" \\ \xff")};
  // The value's last quote is doubled and then followed by the closing one, hence z'''.
  EXPECT_EQ(ExpandPlaceholders("INSERT INTO t (name, note)\nVALUES (?, ?)", params),
            "INSERT INTO t (name, note)\nVALUES ('a\\x1b[2J\\a\\r\\nb\\x7f\\u009b\\x00z''', "
            "'caf\xc3\xa9 \"q\" \\ \xff')");
}

}  // namespace
}  // namespace pixvale::postgres
