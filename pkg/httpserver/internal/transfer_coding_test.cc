/*
 * Checks the parser of Transfer-Encoding lists against a table, where each row pairs a list with
 * the name expected from it. One parameterized test runs once for each row.
 */
#include "pkg/httpserver/internal/transfer_coding.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

struct CodingCase {
  std::string_view list;
  // nullopt where the list must be refused or names no coding.
  std::optional<std::string_view> final_coding;
};

class FinalTransferCodingTest : public ::testing::TestWithParam<CodingCase> {};

TEST_P(FinalTransferCodingTest, NamesTheLastCodingOfAValidListOnly) {
  const CodingCase& c = GetParam();
  // Prints the list on failure, since the names of the generated tests carry only an index.
  EXPECT_EQ(FinalTransferCoding(c.list), c.final_coding) << c.list;
}

// The accepted rows cover empty elements, white space around parameters, and a quoted value whose
// comma and escaped quote must not split the list. "CHUNKED" comes back in its own case, so
// comparing it without regard to case is left to the caller.
INSTANTIATE_TEST_SUITE_P(
    Table, FinalTransferCodingTest,
    ::testing::Values(
        CodingCase{"chunked", "chunked"}, CodingCase{"gzip, chunked", "chunked"},
        CodingCase{"gzip,chunked", "chunked"}, CodingCase{"chunked, gzip", "gzip"},
        CodingCase{" , gzip ,, chunked , ", "chunked"}, CodingCase{"gzip;q=1, chunked", "chunked"},
        CodingCase{"x ; a = \"b, \\\"c\" , chunked", "chunked"}, CodingCase{"CHUNKED", "CHUNKED"},
        // Not a list of codings, though each begins with a valid name.
        CodingCase{"chunked gzip", std::nullopt}, CodingCase{"chunked x", std::nullopt},
        CodingCase{"chunked@", std::nullopt}, CodingCase{"gzip chunked", std::nullopt},
        CodingCase{"chunked;", std::nullopt}, CodingCase{"chunked;a", std::nullopt},
        CodingCase{"chunked;a=", std::nullopt}, CodingCase{"x;a=\"open, chunked", std::nullopt},
        CodingCase{"\"chunked\"", std::nullopt}, CodingCase{"", std::nullopt},
        CodingCase{" , ", std::nullopt}));

}  // namespace
}  // namespace pixvale::httpserver
