/*
 * Tests the secret files at two levels. The SecretFilesTest cases run ReadWithSecretFiles on a
 * fake environment and fake files, and look at the resulting Config, the errors, the warnings and
 * the number of reads. The SecretFileAtTest cases run ReadSecretFileAt on real files in a
 * temporary directory, since modes, file types and sizes come from the operating system. Most of
 * the first group repeat their checks for each name in kSecrets, so that a secret wired to the
 * wrong field shows up.
 */
#include "internal/config/secret_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/fake_env.h"
#include "pkg/log/capture.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {

using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using testing_support::FakeEnv;
using testing_support::Vars;

// Files by path, readable by their owner alone unless named in `shared`; any other path cannot
// be read. Counts the reads.
struct FakeFiles {
  Vars files;
  std::vector<std::string> shared = {};
  int reads = 0;
  // The returned reader holds a pointer to this object, so the FakeFiles must outlive it and stay
  // where it is.
  FileReader Reader() {
    return [this](const std::string& path) -> result::Result<SecretFileContent> {
      // Counted before the lookup, so failed reads count too.
      ++reads;
      auto it = files.find(path);
      if (it == files.end()) {
        return result::Error{result::Errc::kUnavailable, "No such file or directory"};
      }
      return SecretFileContent{it->second,
                               std::find(shared.begin(), shared.end(), path) != shared.end()};
    };
  }
};

// Maps a variable to its field in Config. Any name but the first two gives DBPassword, so a new
// entry in kSecrets needs a line here.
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

TEST(SecretFilesTest, ValueIsContentLessOneTrailingLineFeedOrCRLF) {
  // The cases fix how much is trimmed: "\r\n\r\n" loses only its last pair, a lone "\r" stays, and
  // spaces are part of the secret. The last case passes lengths because a plain literal would end
  // at its NUL byte.
  const std::vector<ContentCase> cases = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {"s3cret\r\n", "s3cret"},
      {"s3cret\r\n\r\n", "s3cret\r\n"},
      {"s3cret\r", "s3cret\r"},
      {"\r\n", ""},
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
  // Three different contents, so that two swapped fields could not go unseen.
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
  // A variable that is no secret still comes through from Read().
  EXPECT_EQ(c->ListenPort, "9000");
  EXPECT_EQ(fs.reads, 3);
}

TEST(SecretFilesTest, WithoutFileFormsTheVariablesHoldAndNoFileIsRead) {
  // The line feed in the last value tells the two routes apart: trimming belongs to file contents,
  // not to a variable's own value.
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
    // The empty direct value matters: the conflict is about being set, so it must be refused like
    // a filled one.
    for (const std::string& direct : {std::string("direct-value"), std::string()}) {
      SCOPED_TRACE(variable + " direct '" + direct + "'");
      FakeFiles fs{{{"/s", "file-value"}}};
      result::Result<Config> c = ReadWithSecretFiles(
          FakeEnv({{variable, direct}, {variable + "_FILE", "/s"}}), fs.Reader());
      ASSERT_THAT(c, HasErrc(result::Errc::kInvalidArgument));
      const std::string& m = c.error().message;
      EXPECT_NE(m.find(variable + "_FILE"), std::string::npos) << m;
      // Neither value may leak into the message, as errors tend to end up in logs.
      EXPECT_EQ(m.find("direct-value"), std::string::npos) << m;
      EXPECT_EQ(m.find("file-value"), std::string::npos) << m;
    }
  }
}

TEST(SecretFilesTest, FileOthersMayReadIsTakenWithOneWarningNamingTheVariable) {
  for (const std::string& variable : kSecrets) {
    SCOPED_TRACE(variable);
    // The second list marks /shared as readable by others; /private is left out of it and must
    // cause no warning.
    FakeFiles fs{{{"/private", "p\n"}, {"/shared", "s\n"}}, {"/shared"}};
    {
      // The inner block ends this capture before the next one starts, so the two reads are judged
      // apart.
      const log::CaptureForTest capture;
      result::Result<Config> c =
          ReadWithSecretFiles(FakeEnv({{variable + "_FILE", "/private"}}), fs.Reader());
      ASSERT_THAT(c, IsOk());
      EXPECT_TRUE(capture.Messages(log::Level::kWarning).empty());
    }
    const log::CaptureForTest capture;
    result::Result<Config> c =
        ReadWithSecretFiles(FakeEnv({{variable + "_FILE", "/shared"}}), fs.Reader());
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(Field(*c, variable), "s");
    // Comparing the whole list checks the count as well as the text: a second warning would fail
    // here.
    EXPECT_EQ(
        capture.Messages(log::Level::kWarning),
        std::vector<std::string>{variable + "_FILE names a file that its group or others may read: "
                                            "allow only its owner (chmod 0600)"});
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
    // The reader's reason must survive next to the variable's name, or the message would not say
    // what went wrong.
    EXPECT_NE(c.error().message.find("No such file"), std::string::npos) << c.error().message;
  }
}

class SecretFileAtTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
  // on an empty directory name.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << temp_.why(); }

  // Creates a file with exactly the given mode and returns its path. The checks are EXPECT_
  // because the fatal ASSERT_ forms need a function that returns void.
  std::string Write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    EXPECT_EQ(std::fclose(f), 0);
    // The mode that fopen() gives a new file depends on the umask, so the exact bits are set here.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // Must stay above dir_: members are initialised in order of declaration, and dir_ takes its
  // value from this one.
  tempdir::TempDir temp_{"pixvale-secret"};
  const std::string dir_ = temp_.path();
};

TEST_F(SecretFileAtTest, ReadsEveryByteOfAFileUpToTheLimit) {
  std::string content;
  // 65536 bytes run through all 256 values 256 times, NUL and line feed included, so stopping
  // early or altering a byte would show. This is also the largest size allowed.
  for (std::size_t i = 0; i < kMaxSecretFileBytes; ++i)
    content.push_back(static_cast<char>(i % 256));
  result::Result<SecretFileContent> got = ReadSecretFileAt(Write("f", content, 0600));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->bytes, content);
  EXPECT_FALSE(got->readable_by_others);
}

TEST_F(SecretFileAtTest, TellsWhetherGroupOrOthersMayRead) {
  // Only the read bits of group and others count: 0620 lets the group write but not read, so it is
  // not shared, while 0604 is shared through its last digit alone.
  const struct {
    mode_t mode;
    bool shared;
  } cases[] = {{0400, false}, {0600, false}, {0620, false},
               {0640, true},  {0604, true},  {0644, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    result::Result<SecretFileContent> got = ReadSecretFileAt(Write("f", "s\n", c.mode));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->readable_by_others, c.shared);
  }
}

TEST_F(SecretFileAtTest, RefusesWhatIsNoSmallRegularFile) {
  const std::string fifo = dir_ + "/fifo";
  // Nobody opens this FIFO for writing, so a blocking open would hang the test instead of failing
  // it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The directory, /dev/zero and the FIFO can be opened and are refused by type; "big" is a
  // regular file one byte over the limit and is refused by size.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_ + "/absent", "No such file"},
      {dir_, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {Write("big", std::string(kMaxSecretFileBytes + 1, 's'), 0600), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    result::Result<SecretFileContent> got = ReadSecretFileAt(c.path);
    ASSERT_THAT(got, HasErrc(result::Errc::kUnavailable));
    EXPECT_NE(got.error().message.find(c.reason), std::string::npos) << got.error().message;
  }
}

}  // namespace
}  // namespace pixvale::config
