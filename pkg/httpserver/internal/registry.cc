/*
 * Tracks open connections in a list and lets Drain wait until they and the accept loop are gone.
 * Add hands out a Registration whose destructor removes the entry and wakes a waiting Drain. Drain
 * never touches a socket itself: it posts a kick to the connection's loop.
 */
#include "pkg/httpserver/internal/registry.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

namespace pixvale::httpserver {
namespace {

using Clock = std::chrono::steady_clock;

// Decided on the connection's own loop, where its state cannot change underneath.
void Kick(std::shared_ptr<AcceptedSocket> conn) {
  // Taken first, because the lambda moves conn away.
  auto executor = conn->socket.get_executor();
  auto kick = [conn = std::move(conn)] {
    // Checked again here, since a request may have arrived after Drain posted this.
    if (MayCloseForStop(*conn, Clock::now())) {
      boost::system::error_code ignored;
      conn->socket.cancel(ignored);
    }
  };
  boost::asio::post(executor, std::move(kick));
}

}  // namespace

bool MayCloseForStop(const AcceptedSocket& conn, Clock::time_point now) {
  const ConnState state = conn.state.load();
  return state == ConnState::kIdle ||
         (state == ConnState::kNew &&
          now - conn.accepted >= ConnectionRegistry::kNewConnectionGrace);
}

ConnectionRegistry::Registration::~Registration() {
  // A moved-from registration has no registry, so the entry is removed once.
  if (registry_) registry_->Remove(entry_);
}

void ConnectionRegistry::Add(const std::shared_ptr<AcceptedSocket>& conn,
                             const std::function<void(Registration)>& spawn) {
  std::lock_guard lock(mu_);
  conns_.push_front(Entry{conn});
  // The lock is held here, so spawn must not destroy the registration before returning: Remove
  // takes the same mutex.
  spawn(Registration(shared_from_this(), conns_.begin()));
}

void ConnectionRegistry::Remove(std::list<Entry>::iterator entry) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(entry);
  }
  // Drain sets the flag under the lock, so a removal it has not seen finds it set.
  if (stopping_.load()) cv_.notify_all();
}

void ConnectionRegistry::SetAccepting(bool accepting) {
  {
    std::lock_guard lock(mu_);
    accepting_ = accepting;
  }
  cv_.notify_all();
}

bool ConnectionRegistry::Drain(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  stopping_.store(true);
  bool first_pass = true;
  for (;;) {
    if (!accepting_ && conns_.empty()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    Clock::time_point wake = deadline;
    for (Entry& entry : conns_) {
      std::shared_ptr<AcceptedSocket> conn = entry.conn.lock();
      if (!conn) continue;
      bool kick = first_pass;
      if (conn->state.load() == ConnState::kNew && !entry.old_kicked) {
        const Clock::time_point old_at = conn->accepted + kNewConnectionGrace;
        if (now >= old_at) {
          kick = true;
          entry.old_kicked = true;
        } else {
          // A connection accepted 2 seconds ago wakes the loop in 3, unless another is due sooner.
          wake = std::min(wake, old_at);
        }
      }
      if (kick) Kick(std::move(conn));
    }
    first_pass = false;
    // Waiting releases the lock so that entries can be removed; an early wake only repeats the
    // checks.
    cv_.wait_until(lock, wake);
  }
}

}  // namespace pixvale::httpserver
