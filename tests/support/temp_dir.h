#pragma once

// A temporary directory for a test: made fresh, gone with its contents when the object is.

#include <string_view>

#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"

namespace pixvale::tests {

// One whose failure to be made fails the test (path() is then empty).
class TempDir : public tempdir::TempDir {
 public:
  explicit TempDir(std::string_view prefix = "pixvale-test") : tempdir::TempDir(prefix) {
    if (path().empty()) ADD_FAILURE() << why();
  }
};

}  // namespace pixvale::tests
