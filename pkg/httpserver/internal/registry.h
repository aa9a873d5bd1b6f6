#pragma once

// The connections being served, with their states, and the stop that waits for them to end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace pixvale::httpserver {

// A connection lives on one I/O loop, so its socket is of that loop's executor.
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// kNew: nothing received yet; kIdle: between requests; kActive: a request is being read, handled
// or answered.
enum class ConnState : std::uint8_t { kNew, kIdle, kActive };

// An accepted socket and what a stop needs to know of it; `Connection` (connection.cc) serves
// it.
struct AcceptedSocket {
  explicit AcceptedSocket(Socket s) : socket(std::move(s)) {}
  Socket socket;
  std::string remote;
  std::string peer_ip;  // remote without its port
  std::chrono::steady_clock::time_point accepted;
  // Written on the connection's loop, read by a stop from any thread.
  std::atomic<ConnState> state{ConnState::kNew};
};

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
  struct Entry;

 public:
  // While it lives, its connection counts as open for a stop. It keeps the registry alive, so a
  // connection's frame may be destroyed after the server (with its loop) and still deregister.
  class Registration {
   public:
    Registration(std::shared_ptr<ConnectionRegistry> registry, std::list<Entry>::iterator entry)
        : registry_(std::move(registry)), entry_(entry) {}
    Registration(Registration&& other) noexcept = default;
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    std::shared_ptr<ConnectionRegistry> registry_;
    std::list<Entry>::iterator entry_;
  };

  // A connection that has sent nothing yet counts as idle for a stop once it is this old.
  static constexpr std::chrono::seconds kNewConnectionGrace{5};

  // Registers `conn` and, under the same lock, hands its registration to `spawn`, which starts
  // the connection's task: a stop never sees a connection whose task is not yet queued.
  void Add(const std::shared_ptr<AcceptedSocket>& conn,
           const std::function<void(Registration)>& spawn);

  // Marks the accept loop as running, or as ended (then a stop no longer waits for it).
  void SetAccepting(bool accepting);

  bool stopping() const { return stopping_.load(); }
  void SetStopping() { stopping_.store(true); }

  // Sets stopping, then closes idle connections at once and new ones once they are old, each on
  // its own loop, until no connection is left and the accept loop has ended, or `deadline`.
  // Returns whether everything ended in time.
  bool Drain(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::weak_ptr<AcceptedSocket> conn;
    bool old_kicked = false;
  };

  void Remove(std::list<Entry>::iterator entry);

  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Entry> conns_;
  bool accepting_ = false;
};

// True when a stop may close the connection now: idle, or new and past its grace.
bool MayCloseForStop(const AcceptedSocket& conn, std::chrono::steady_clock::time_point now);

}  // namespace pixvale::httpserver
