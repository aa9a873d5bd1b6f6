/*
 * Tells one registered observer when a session opens after a drop, or on another server than the
 * last. Drops only set a flag, which the next opening clears, so several drops make one event.
 */
#include "pkg/postgres/session_events.h"

#include <atomic>
#include <mutex>
#include <string>

namespace pixvale::postgres {
namespace {

std::atomic<SessionObserver> observer{nullptr};
std::atomic<bool> dropped{false};

void Tell(SessionEvent event) {
  if (const SessionObserver tell = observer.load(std::memory_order_relaxed)) tell(event);
}

}  // namespace

void SetSessionObserver(SessionObserver observer_to_set) { observer.store(observer_to_set); }

void NoteSessionDropped() { dropped.store(true); }

void NoteSessionOpened(std::string_view server) {
  static std::mutex mutex;
  static std::string last;  // guarded by mutex
  bool moved = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The first server seen is not a move.
    moved = !last.empty() && last != server;
    last = server;
  }
  if (dropped.exchange(false)) Tell(SessionEvent::kReconnected);
  if (moved) Tell(SessionEvent::kFailedOver);
}

}  // namespace pixvale::postgres
