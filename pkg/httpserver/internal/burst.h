#pragma once

// The requests that arrive together on one connection, and the spare one a loop keeps: a
// request answered at once allocates no buffer, parser state or reply of its own.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/head_budget.h"
#include "pkg/httpserver/internal/worker_pool.h"

namespace pixvale::httpserver {

// Where a burst goes on from, once what it waited for has happened.
enum class Stage { kHead, kRoute, kHandle, kHandled, kReply, kReplied };

// The requests that arrive together on one connection: the buffer they are read into, the one
// being served and how far it has got.
struct Burst {
  // A charge still listed when the burst is destroyed (its connection's frame destroyed with
  // its loop) leaves the budget's list with it.
  ~Burst() {
    if (budget) budget->Release(charge);
  }

  std::shared_ptr<HeadBudget> budget;
  boost::beast::flat_buffer buffer;
  std::optional<Exchange> exchange;
  // After `exchange`, so that it is told (and gone) before the exchange it reads.
  std::optional<ReplyReport> report;
  HeadBudget::Charge charge;
  std::size_t consumed = 0;  // of the current head, across reads
  // Set when a wait for head bytes ended the head (a socket error, an eviction).
  std::optional<boost::system::error_code> head_error;
  Stage stage = Stage::kHead;
  WorkerPool* pool = nullptr;
  std::array<boost::asio::const_buffer, 2> reply;
  std::size_t written = 0;
};

// The loop's spare burst, or a new one, charging heads to `budget`. On the loop's thread.
std::unique_ptr<Burst> TakeBurst(const std::shared_ptr<HeadBudget>& budget);

// `burst`, which holds no exchange and no charge any more, kept as the loop's spare for its
// next burst, unless the loop has one or its buffer has grown large.
void KeepSpare(std::unique_ptr<Burst> burst);

}  // namespace pixvale::httpserver
