/*
 * Runs logins from several threads against one API and checks that they do not mix up devices or
 * tokens. Each thread logs in, then uses its own cookies for a refresh and a gated request, and
 * notes the did of its refresh token. The main thread counts the distinct devices once all have
 * finished.
 */
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"

namespace pixvale::api {
namespace {

using testing_support::APIFixture;
using testing_support::CookieValue;
using testing_support::MakeRequest;
using testing_support::SetCookies;

class ConcurrentLoginTest : public APIFixture {};

// The handlers share the API, the AuthManager and the database: logins, refreshes and gated
// requests from several threads at once each get their own device and valid tokens.
TEST_F(ConcurrentLoginTest, ParallelLoginsRegisterDistinctDevices) {
  constexpr int kThreads = 4;
  constexpr int kLoginsPerThread = 2;
  // Each thread writes to its own slot, and the outer vectors keep their size, so no lock is
  // needed.
  std::vector<std::vector<std::string>> devices(kThreads);
  std::vector<int> failures(kThreads, 0);
  {
    // Leaving this block joins the threads, so the results below are read after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([this, t, &devices, &failures] {
        for (int i = 0; i < kLoginsPerThread; ++i) {
          httpserver::Response login = LoginAdmin({{"User-Agent", "Chrome/1"}});
          const std::vector<std::string> cookies = SetCookies(login);
          if (login.status() != 200 || cookies.size() != 2) {
            ++failures[static_cast<std::size_t>(t)];
            continue;
          }
          httpserver::Response refresh =
              Serve(MakeRequest("GET", "/api/v1/RefreshLogin",
                                {{"Cookie", "RefreshToken=" + CookieValue(cookies[1])}}));
          httpserver::Response gated = Serve(MakeRequest(
              "GET", "/api/v1/Me", {{"Cookie", "AccessToken=" + CookieValue(cookies[0])}}));
          if (refresh.status() != 200 || gated.status() != 200) {
            ++failures[static_cast<std::size_t>(t)];
          }
          std::optional<jws::Claims> claims =
              auth_->ValidateJWTRefreshToken(CookieValue(cookies[1]));
          if (!claims) {
            ++failures[static_cast<std::size_t>(t)];
            continue;
          }
          // Kept in a named variable because get_if returns a pointer into it.
          const std::optional<jws::Claims::Value> did_claim = claims->Get("did");
          const auto* did = did_claim ? std::get_if<boost::json::value>(&*did_claim) : nullptr;
          if (did == nullptr || !did->is_string()) {
            ++failures[static_cast<std::size_t>(t)];
            continue;
          }
          devices[static_cast<std::size_t>(t)].emplace_back(did->get_string());
        }
      });
    }
  }
  std::set<std::string> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    distinct.insert(devices[static_cast<std::size_t>(t)].begin(),
                    devices[static_cast<std::size_t>(t)].end());
  }
  // 4 threads with 2 logins each make 8 devices; two logins that shared one would leave fewer in
  // the set.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kLoginsPerThread));
}

}  // namespace
}  // namespace pixvale::api
