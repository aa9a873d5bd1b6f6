#pragma once

#include <map>
#include <mutex>
#include <string>

namespace pixvale::session {

// In-memory text store; every operation takes the one mutex. Safe from many threads.
class SessionManager {
 public:
  void Set(const std::string& key, const std::string& value);
  // The stored value, or the empty text when the key is absent.
  std::string Get(const std::string& key);
  void Delete(const std::string& key);

 private:
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

}  // namespace pixvale::session
