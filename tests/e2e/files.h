#pragma once

// Files of a test: its temporary directories and what the programs wrote.

#include <string>

#include "tests/support/temp_dir.h"

namespace pixvale::e2e {

// A temporary directory whose failure to be made fails the test.
class TempDir : public tests::TempDir {
 public:
  TempDir() : tests::TempDir("pixvale-e2e") {}
};

bool FileExists(const std::string& path);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace pixvale::e2e
