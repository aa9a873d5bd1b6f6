#include "internal/config/secret_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"
#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using Vars = std::map<std::string, std::string>;

EnvLookup FakeEnv(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Files by path; any other path cannot be read. Counts the reads.
struct FakeFiles {
  Vars files;
  int reads = 0;
  FileReader Reader() {
    return [this](const std::string& path) -> result::Result<std::string> {
      ++reads;
      auto it = files.find(path);
      if (it == files.end()) {
        return result::Error{result::Errc::kUnavailable, "No such file or directory"};
      }
      return it->second;
    };
  }
};

std::string Field(const Config& c, const std::string& variable) {
  if (variable == "JWT_SECRET") return c.JWTSecret;
  if (variable == "ADMIN_PASSWORD") return c.AdminPassword;
  return c.DBPassword;
}

const std::vector<std::string> kSecrets = {"JWT_SECRET", "ADMIN_PASSWORD", "DATABASE_PASSWORD"};

struct ContentCase {
  std::string content;
  std::string value;
};

TEST(SecretFilesTest, ValueIsContentLessOneTrailingLineFeed) {
  const std::vector<ContentCase> cases = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {"s3cret\r\n", "s3cret\r"},
      {" two words \n", " two words "},
      {"\n", ""},
      {"", ""},
      {std::string("a\0b\n", 4), std::string("a\0b", 3)},
  };
  for (const std::string& variable : kSecrets) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(variable + " case " + std::to_string(i));
      FakeFiles fs{{{"/run/secrets/x", cases[i].content}}};
      result::Result<Config> c =
          ReadWithSecretFiles(FakeEnv({{variable + "_FILE", "/run/secrets/x"}}), fs.Reader());
      ASSERT_THAT(c, IsOk());
      EXPECT_EQ(Field(*c, variable), cases[i].value);
      // The other secrets keep their defaults.
      for (const std::string& other : kSecrets) {
        if (other != variable) {
          EXPECT_EQ(Field(*c, other), "");
        }
      }
    }
  }
}

TEST(SecretFilesTest, EachSecretReadsItsOwnFile) {
  FakeFiles fs{{{"/a", "jwt\n"}, {"/b", "admin\n"}, {"/c", "db\n"}}};
  result::Result<Config> c = ReadWithSecretFiles(FakeEnv({{"JWT_SECRET_FILE", "/a"},
                                                          {"ADMIN_PASSWORD_FILE", "/b"},
                                                          {"DATABASE_PASSWORD_FILE", "/c"},
                                                          {"LISTEN_PORT", "9000"}}),
                                                 fs.Reader());
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->JWTSecret, "jwt");
  EXPECT_EQ(c->AdminPassword, "admin");
  EXPECT_EQ(c->DBPassword, "db");
  EXPECT_EQ(c->ListenPort, "9000");
  EXPECT_EQ(fs.reads, 3);
}

TEST(SecretFilesTest, WithoutFileFormsTheVariablesHoldAndNoFileIsRead) {
  const Vars vars = {{"JWT_SECRET", "s"}, {"ADMIN_PASSWORD", ""}, {"DATABASE_PASSWORD", "d\n"}};
  FakeFiles fs;
  result::Result<Config> c = ReadWithSecretFiles(FakeEnv(vars), fs.Reader());
  ASSERT_THAT(c, IsOk());
  const Config plain = Read(FakeEnv(vars));
  EXPECT_EQ(c->JWTSecret, plain.JWTSecret);
  EXPECT_EQ(c->AdminPassword, plain.AdminPassword);
  EXPECT_EQ(c->DBPassword, "d\n");  // a variable's own value keeps its line feed
  EXPECT_EQ(fs.reads, 0);
}

TEST(SecretFilesTest, BothFormsSetIsRefusedNamingTheVariableOnly) {
  for (const std::string& variable : kSecrets) {
    for (const std::string& direct : {std::string("direct-value"), std::string()}) {
      SCOPED_TRACE(variable + " direct '" + direct + "'");
      FakeFiles fs{{{"/s", "file-value"}}};
      result::Result<Config> c = ReadWithSecretFiles(
          FakeEnv({{variable, direct}, {variable + "_FILE", "/s"}}), fs.Reader());
      ASSERT_THAT(c, HasErrc(result::Errc::kInvalidArgument));
      const std::string& m = c.error().message;
      EXPECT_NE(m.find(variable + "_FILE"), std::string::npos) << m;
      EXPECT_EQ(m.find("direct-value"), std::string::npos) << m;
      EXPECT_EQ(m.find("file-value"), std::string::npos) << m;
    }
  }
}

TEST(SecretFilesTest, UnreadableFileIsRefusedNamingTheVariable) {
  for (const std::string& variable : kSecrets) {
    SCOPED_TRACE(variable);
    FakeFiles fs;
    result::Result<Config> c =
        ReadWithSecretFiles(FakeEnv({{variable + "_FILE", "/missing"}}), fs.Reader());
    ASSERT_THAT(c, HasErrc(result::Errc::kUnavailable));
    EXPECT_NE(c.error().message.find(variable + "_FILE"), std::string::npos) << c.error().message;
    EXPECT_NE(c.error().message.find("No such file"), std::string::npos) << c.error().message;
  }
}

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << temp_.why(); }
  tempdir::TempDir temp_{"pixvale-secret"};
  const std::string dir_ = temp_.path();
};

TEST_F(WholeFileTest, ReadsEveryByteOfALargeFile) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i % 256));
  const std::string path = dir_ + "/f";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  ASSERT_EQ(std::fclose(f), 0);
  result::Result<std::string> got = ReadWholeFile(path);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, content);
}

TEST_F(WholeFileTest, MissingFileAndDirectoryAreUnavailable) {
  for (const std::string& path : {dir_ + "/absent", dir_}) {
    SCOPED_TRACE(path);
    result::Result<std::string> got = ReadWholeFile(path);
    ASSERT_THAT(got, HasErrc(result::Errc::kUnavailable));
    EXPECT_FALSE(got.error().message.empty());
  }
}

}  // namespace
}  // namespace pixvale::config
