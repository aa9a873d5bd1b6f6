#include "internal/db/stored_time.h"

namespace pixvale::db {
namespace {

// Written with a space and a numeric offset; read leniently, as other writers store times.
constexpr models::TimeSyntax kStoredSyntax = {.separator = ' ',
                                              .separators_read = " T",
                                              .time_optional = true,
                                              .seconds_optional = true,
                                              .offset_optional = true,
                                              .final_z_ignored = true};

}  // namespace

std::string FormatStoredTime(const models::Time& time) {
  return models::FormatTime(time, kStoredSyntax);
}

models::Time ParseStoredTime(std::string_view text) {
  models::Time out;
  if (!models::ParseTime(text, kStoredSyntax, out)) return models::Time{};
  return out;
}

}  // namespace pixvale::db
