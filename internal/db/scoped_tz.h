/*
 * Changes the time zone of the whole process for one scope, calling tzset after each change so
 * that the C library takes it up.
 */
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace pixvale::db::testing_support {

// Sets TZ for one test and restores it afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    // Copied at once, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // A TZ that was unset must be removed again, as an empty one is not the same setting.
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace pixvale::db::testing_support
