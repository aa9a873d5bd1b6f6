#pragma once

// Login, refresh and device tests that run on every database engine: the cases are defined once
// (accounts_cases.cc) and instantiated per engine by the test program that has that engine.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/engine.h"

namespace pixvale::e2e {

// A login's headers and the device they register.
struct DeviceCase {
  std::string name;
  std::vector<Header> headers;
  std::string type;
  std::string device_name;
  bool refresh_expires;
};
void PrintTo(const DeviceCase& c, std::ostream* os);
const std::vector<DeviceCase>& DeviceCases();

// Credentials the account check refuses, and the warning it logs.
struct CredentialCase {
  std::string name;
  std::string user;
  std::string password;
  std::string warning;
};
void PrintTo(const CredentialCase& c, std::ostream* os);
const std::vector<CredentialCase>& CredentialCases();

// A refresh token signed with the device's stored key, its times relative to now.
struct RefreshTimesCase {
  std::string name;
  int64_t iat_offset;
  int64_t exp_offset;
  int status;
  std::string trace;  // the standard-output line of a refusal, empty for success
};
void PrintTo(const RefreshTimesCase& c, std::ostream* os);
const std::vector<RefreshTimesCase>& RefreshTimesCases();

using AccountsTest = OnEngine;
using LoginDeviceTest = CaseOnEngine<DeviceCase>;
using CredentialRefusalTest = CaseOnEngine<CredentialCase>;
using RefreshTimesTest = CaseOnEngine<RefreshTimesCase>;

}  // namespace pixvale::e2e

// Instantiates every test of accounts_cases.cc on `engine`, named `prefix`/...
#define PIXVALE_ACCOUNT_TESTS_ON(prefix, engine)                                               \
  INSTANTIATE_TEST_SUITE_P(prefix, AccountsTest, ::testing::Values(engine), EngineParamName);  \
  INSTANTIATE_TEST_SUITE_P(                                                                    \
      prefix, LoginDeviceTest,                                                                 \
      ::testing::Combine(::testing::Values(engine), ::testing::ValuesIn(DeviceCases())),       \
      CaseParamName<DeviceCase>);                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                    \
      prefix, CredentialRefusalTest,                                                           \
      ::testing::Combine(::testing::Values(engine), ::testing::ValuesIn(CredentialCases())),   \
      CaseParamName<CredentialCase>);                                                          \
  INSTANTIATE_TEST_SUITE_P(                                                                    \
      prefix, RefreshTimesTest,                                                                \
      ::testing::Combine(::testing::Values(engine), ::testing::ValuesIn(RefreshTimesCases())), \
      CaseParamName<RefreshTimesCase>)
