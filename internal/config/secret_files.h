#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "internal/config/config.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// Secret files larger than this are refused: a secret is a few dozen bytes, and a path such as
// /dev/zero must not fill the memory.
inline constexpr std::size_t kMaxSecretFileBytes = 64 * 1024;

// What a secret file holds, and whether its mode lets its group or others read it.
struct SecretFileContent {
  std::string bytes;
  bool readable_by_others = false;
};

// Reads a secret file; kUnavailable with the reason when it cannot.
using FileReader = std::function<result::Result<SecretFileContent>(const std::string& path)>;

// The reader of the real file system: a regular file of at most kMaxSecretFileBytes, opened
// without waiting (a FIFO is refused, not waited on).
result::Result<SecretFileContent> ReadSecretFileAt(const std::string& path);

// Replaces `field` with the content of the file that `<name>_FILE` names, one trailing LF or
// CR LF removed, when that variable is set; a warning entry when others than the file's owner
// may read it. kInvalidArgument when `name` is set too, kUnavailable when the file cannot be
// read; the message names the variables, never a value.
result::Status ReadSecretFile(const EnvLookup& lookup, const FileReader& read_file,
                              const char* name, std::string& field);

// Read(), then ReadSecretFile() for each secret. kInvalidArgument when a variable and its
// `_FILE` form are both set, kUnavailable when the file cannot be read; the message names the
// variable, never a value.
result::Result<Config> ReadWithSecretFiles(const EnvLookup& lookup, const FileReader& read_file);

}  // namespace pixvale::config
