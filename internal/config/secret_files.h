#pragma once

#include <functional>
#include <string>

#include "internal/config/config.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// Reads a whole file; kUnavailable with the system's reason when it cannot.
using FileReader = std::function<result::Result<std::string>(const std::string& path)>;

// The reader of the real file system.
result::Result<std::string> ReadWholeFile(const std::string& path);

// Replaces `field` with the content of the file that `<name>_FILE` names, its one trailing line
// feed removed, when that variable is set. kInvalidArgument when `name` is set too, kUnavailable
// when the file cannot be read; the message names the variables, never a value.
result::Status ReadSecretFile(const EnvLookup& lookup, const FileReader& read_file,
                              const char* name, std::string& field);

// Read(), then each secret whose `_FILE` variable is set takes that file's content with one
// trailing line feed removed. kInvalidArgument when a variable and its `_FILE` form are both set,
// kUnavailable when the file cannot be read; the message names the variable, never a value.
result::Result<Config> ReadWithSecretFiles(const EnvLookup& lookup, const FileReader& read_file);

}  // namespace pixvale::config
