#include "pkg/envfile/envfile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"

namespace pixvale::envfile {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

struct ParseCase {
  std::string text;
  std::vector<Assignment> want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsAssignmentsAsTheServiceManagerDoes) {
  EXPECT_EQ(Parse(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(ParseCase{"", {}}, ParseCase{"\n\n  \t\n", {}},
                      ParseCase{"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
                      // Comments start a line, possibly after blanks; a '#' inside a value is text.
                      ParseCase{"# A=1\n ; B=2\nC=x # y\n", {{"C", "x # y"}}},
                      // Blanks around key and value go; interior ones stay.
                      ParseCase{"  KEY \t=   a  b \t\r\nNEXT=1", {{"KEY", "a  b"}, {"NEXT", "1"}}},
                      ParseCase{"A=\nB=   \n", {{"A", ""}, {"B", ""}}},
                      ParseCase{"no equals sign\nA=1\n", {{"A", "1"}}},
                      ParseCase{"A=1=2\n", {{"A", "1=2"}}},
                      // Keys that are no variable name are skipped.
                      ParseCase{"1A=x\nA-B=y\n=z\nOK_2=w\n", {{"OK_2", "w"}}},
                      // Single quotes: verbatim, across lines, no escapes.
                      ParseCase{"A='  x \\n \" $y'\n", {{"A", "  x \\n \" $y"}}},
                      ParseCase{"A='one\ntwo'\nB=3\n", {{"A", "one\ntwo"}, {"B", "3"}}},
                      // Double quotes: the shell's escapes, other backslashes kept.
                      ParseCase{"A=\" q\\\"b\\\\s\\$d\\`t \\n\"\n", {{"A", " q\"b\\s$d`t \\n"}}},
                      ParseCase{"A=\"a\\\nb\"\n", {{"A", "ab"}}},
                      ParseCase{"A=\"two\nlines\"\n", {{"A", "two\nlines"}}},
                      // Text right after a closing quote joins the value; blanks outside quotes go.
                      ParseCase{"A=\"x\"y\nB='p' \t\n", {{"A", "xy"}, {"B", "p"}}},
                      // Unquoted backslashes: escape the next character, or join lines.
                      ParseCase{"A=a\\ \\\nb\\\\c\\\"\n", {{"A", "a b\\c\""}}},
                      ParseCase{"A=x\\ \n", {{"A", "x "}}},
                      // A backslash at the end of a comment continues the comment.
                      ParseCase{"# note \\\nA=1\nB=2\n", {{"B", "2"}}},
                      // No final line feed, and a quote left open at the end of the file.
                      ParseCase{"A=1", {{"A", "1"}}}, ParseCase{"A=\"open", {{"A", "open"}}},
                      ParseCase{"A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}}));

// The corners of CR as systemd 252 reads them: a CR ends a line wherever a LF does, except after
// a backslash inside double quotes; quoted CRs are text.
class CarriageReturnTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CarriageReturnTest, EndsLinesAsTheServiceManagerDoes) {
  EXPECT_EQ(Parse(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CarriageReturnTest,
    ::testing::Values(ParseCase{"A=1\rB=2\r", {{"A", "1"}, {"B", "2"}}},
                      ParseCase{"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
                      ParseCase{"A=x y\rB=2", {{"A", "x y"}, {"B", "2"}}},
                      ParseCase{"A=\rB=2", {{"A", ""}, {"B", "2"}}},
                      // A key cut by a CR has no '=': the rest is a line of its own.
                      ParseCase{"A\r=1\nB=2\n", {{"B", "2"}}}, ParseCase{"A\rB=2\n", {{"B", "2"}}},
                      // A comment ends at a CR.
                      ParseCase{"# note\rA=1\n", {{"A", "1"}}},
                      // A backslash before a CR joins the lines; the LF of CR LF then ends it.
                      ParseCase{"A=a\\\rb\nC=3\n", {{"A", "ab"}, {"C", "3"}}},
                      ParseCase{"A=a\\\r\nb=2\n", {{"A", "a"}, {"b", "2"}}},
                      // Quotes keep a CR; in double quotes a backslash keeps it too.
                      ParseCase{"A='x\ry'\r\n", {{"A", "x\ry"}}},
                      ParseCase{"A=\"x\ry\"\r\n", {{"A", "x\ry"}}},
                      ParseCase{"A=\"x\\\ry\"\n", {{"A", "x\\\ry"}}}));

TEST(ReadTest, ReadsAFileAndReportsAMissingOne) {
  tempdir::TempDir dir("pixvale-envfile");
  ASSERT_FALSE(dir.path().empty()) << dir.why();
  const std::string path = dir.File("pixvale.env");
  {
    std::ofstream out(path);
    out << "JWT_SECRET='s3 cret'\nCONFIG_PATH=/var/lib/pixvale\n";
  }
  result::Result<std::vector<Assignment>> read = Read(path);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_THAT(*read,
              ElementsAre(Pair("JWT_SECRET", "s3 cret"), Pair("CONFIG_PATH", "/var/lib/pixvale")));
  std::remove(path.c_str());

  result::Result<std::vector<Assignment>> missing = Read(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, result::Errc::kNotFound);
  EXPECT_EQ(missing.error().message, path + ": No such file or directory");
}

}  // namespace
}  // namespace pixvale::envfile
