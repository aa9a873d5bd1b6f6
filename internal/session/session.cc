/*
 * Keeps texts by key in a map, each operation holding the mutex throughout.
 */
#include "internal/session/session.h"

#include <mutex>
#include <string>

namespace pixvale::session {

void SessionManager::Set(const std::string& key, const std::string& value) {
  const std::lock_guard lock(mutex);
  values.insert_or_assign(key, value);
}

std::string SessionManager::Get(const std::string& key) {
  const std::lock_guard lock(mutex);
  const auto it = values.find(key);
  // The returned text is built before the lock is released, so later writes cannot change it.
  return it == values.end() ? std::string() : it->second;
}

void SessionManager::Delete(const std::string& key) {
  const std::lock_guard lock(mutex);
  values.erase(key);
}

}  // namespace pixvale::session
