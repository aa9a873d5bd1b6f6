/*
 * Runs Backup on real database files in a temporary directory and checks both the copy and what
 * else is left beside it. The fixture fills a live database with 50 rows; the tests read a copy
 * back through a Database of its own and list the directory to catch leftover temporary files. The
 * last test uses the same fixture for the foreign key check.
 */
#include "pkg/sqlite/backup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/sqlite/integrity.h"
#include "pkg/tempdir/tempdir.h"

namespace pixvale::sqlite {
namespace {

using sql::Param;
using sql::Row;
using sql::Text;

namespace fs = std::filesystem;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pixvale-backup");
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    source_ = Database::Open((dir_ / "live.db").string());
    // k is SQLite's rowid under another name, so the inserts number themselves 1 to 50 and ORDER
    // BY k returns "row 0" to "row 49" in the order they were written.
    Exec(*source_, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    for (int i = 0; i < 50; ++i) {
      Exec(*source_, "INSERT INTO t (v) VALUES (?)", {Text("row " + std::to_string(i))});
    }
  }
  // Lets go of the database before temp_ is destroyed, while its directory still exists.
  void TearDown() override { source_.reset(); }

  // A failed ASSERT returns from this helper only; the test that called it is marked as failed but
  // goes on.
  static void Exec(Database& db, std::string_view sql, std::vector<Param> params = {}) {
    result::Result<std::int64_t> done = db.Exec(sql, params, std::source_location::current());
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  // Reads the file at path, not the source's connection. It returns a value, which rules out
  // ASSERT, so a failed query is recorded and gives an empty list. Opening a missing path creates
  // the file, so check for absence with Entries() instead.
  static std::vector<std::string> Values(const std::string& path) {
    std::shared_ptr<Database> copy = Database::Open(path);
    result::Result<std::vector<Row>> rows =
        copy->Query("SELECT v FROM t ORDER BY k", {}, std::source_location::current());
    std::vector<std::string> out;
    if (!rows) {
      ADD_FAILURE() << rows.error().message;
      return out;
    }
    for (const Row& row : *rows) out.push_back(row.Text(0));
    return out;
  }

  // Sorted because a directory iterator gives its entries in no set order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<tempdir::TempDir> temp_;
  fs::path dir_;
  std::shared_ptr<Database> source_;
};

TEST_F(BackupTest, CopiesEveryRowIntoAPrivateSoundFile) {
  const std::string target = (dir_ / "copy.db").string();
  result::Status done = Backup(*source_, target, false);
  ASSERT_TRUE(done.has_value()) << done.error().message;

  std::vector<std::string> values = Values(target);
  ASSERT_EQ(values.size(), 50u);
  EXPECT_EQ(values.front(), "row 0");
  EXPECT_EQ(values.back(), "row 49");
  std::shared_ptr<Database> copy = Database::Open(target);
  result::Result<std::vector<std::string>> problems = IntegrityProblems(*copy);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_TRUE(problems->empty());

  struct stat info{};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the two databases is left in the directory.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"copy.db", "live.db"}));
}

// The target starts as plain text. The refused call must leave both its content and the directory
// as they were, with no temporary file.
TEST_F(BackupTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  const std::string target = (dir_ / "copy.db").string();
  {
    std::ofstream out(target);
    out << "keep me";
  }
  result::Status refused = Backup(*source_, target, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, result::Errc::kAlreadyExists);
  EXPECT_EQ(refused.error().message, target + " exists");
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"copy.db", "live.db"}));

  // The old content is no database, so 50 rows afterwards show that the file was replaced as a
  // whole.
  result::Status replaced = Backup(*source_, target, true);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  EXPECT_EQ(Values(target).size(), 50u);
}

// Covers a target that cannot be created and a source that cannot be read. The listing at the end
// serves both: it would also show a "missing" directory made by the first call.
TEST_F(BackupTest, FailuresLeaveNothingBehind) {
  result::Status no_dir = Backup(*source_, (dir_ / "missing" / "copy.db").string(), false);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().code, result::Errc::kInternal);

  // A source that is no database: the copy fails and its temporary file goes.
  {
    std::ofstream out(dir_ / "junk.db");
    out << std::string(4096, 'x');
  }
  // SQLite looks at a file's header when it first reads it, so the bad content is expected to
  // surface in Backup and not here.
  std::shared_ptr<Database> junk = Database::Open((dir_ / "junk.db").string());
  result::Status bad_source = Backup(*junk, (dir_ / "copy.db").string(), false);
  ASSERT_FALSE(bad_source.has_value());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"junk.db", "live.db"}));
}

TEST_F(BackupTest, ForeignKeyCheckNamesRowsWithoutTheirParent) {
  Exec(*source_, "CREATE TABLE parent (id TEXT PRIMARY KEY)");
  Exec(*source_,
       "CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT, "
       "CONSTRAINT fk_child FOREIGN KEY (parent_id) REFERENCES parent(id))");
  Exec(*source_, "INSERT INTO parent VALUES ('p')");
  // SQLite enforces foreign keys only where a connection turns that on, and this insert relies on
  // it being off. 'a' has its parent and a NULL refers to nothing, which leaves 'b', the second
  // row inserted and so rowid 2; fk 0 is the table's first foreign key.
  Exec(*source_, "INSERT INTO child VALUES ('a', 'p'), ('b', 'gone'), ('c', NULL)");
  result::Result<std::vector<std::string>> problems = ForeignKeyProblems(*source_);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_EQ(*problems, (std::vector<std::string>{"child row 2: no parent row for fk 0"}));
}

}  // namespace
}  // namespace pixvale::sqlite
