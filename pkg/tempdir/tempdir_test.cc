/*
 * Checks on the real file system that two directories with one prefix differ, are private and
 * vanish with their object, and that a failed creation leaves an explanation.
 */
#include "pkg/tempdir/tempdir.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::tempdir {
namespace {

TEST(TempDirTest, IsFreshPrivateAndGoneWithItsContents) {
  // Outlives the inner block, so the path can still be checked after both objects are gone.
  std::string path;
  {
    TempDir first("pixvale-tempdir-test");
    TempDir second("pixvale-tempdir-test");
    ASSERT_FALSE(first.path().empty()) << first.why();
    ASSERT_FALSE(second.path().empty()) << second.why();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(
        std::filesystem::path(first.path()).filename().string().rfind("pixvale-tempdir-test-", 0),
        0u);
    struct stat st{};
    ASSERT_EQ(::stat(first.path().c_str(), &st), 0);
    // The low nine bits are the permissions; 0700 admits the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::create_directory(first.File("sub"));
    std::ofstream(first.File("sub/file")) << "x";
    // Even a directory the test made unreadable goes.
    std::filesystem::permissions(first.path(), std::filesystem::perms::none);
    path = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDirTest, SaysWhyWhenItCannotBeMade) {
  // The slash puts the directory under a parent that does not exist, and mkdtemp creates only the
  // last component.
  TempDir dir("no-such-parent/pixvale");
  EXPECT_TRUE(dir.path().empty());
  EXPECT_NE(dir.why().find("mkdtemp"), std::string::npos);
}

}  // namespace
}  // namespace pixvale::tempdir
