#include <string>

#include <gtest/gtest.h>

#include "internal/db/admin_database.h"
#include "internal/db/db.h"
#include "internal/db/db_test_support.h"
#include "tests/support/result_matchers.h"

namespace pixvale::db {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;
using testing_support::DBTest;
using IdentityTest = DBTest;

constexpr const char* kIssuer = "https://id.example.com";

models::User Person(std::string username, std::string email) {
  models::User user;
  user.Username = std::move(username);
  user.Email = std::move(email);
  return user;
}

TEST_F(IdentityTest, TheTableExistsOnlyWhereSingleSignOnIsUsed) {
  ASSERT_TRUE(Start());
  std::shared_ptr<AdminDatabase> plain = Admin();
  ASSERT_TRUE(plain);
  EXPECT_THAT(plain->Identities(), result::IsOkAndHolds(::testing::IsEmpty()));
  EXPECT_THAT(plain->UnlinkIdentity("admin"), HasErrc(Errc::kNotFound));

  config_.Oidc.IssuerURL = kIssuer;
  std::shared_ptr<DBManager> database = Start();
  ASSERT_TRUE(database);
  EXPECT_THAT(database->Identity(kIssuer, "s-1"), HasErrc(Errc::kNotFound));
}

TEST_F(IdentityTest, RegisteredAccountsAreFoundByIssuerAndSubjectWithUniqueNames) {
  config_.Oidc.IssuerURL = kIssuer;
  std::shared_ptr<DBManager> database = Start();
  ASSERT_TRUE(database);

  result::Result<models::User> first =
      database->CreateOidcUser(Person("admin", "alice@example.com"), kIssuer, "s-1");
  ASSERT_THAT(first, IsOk());
  // "admin" is the first account's: a number is added.
  EXPECT_EQ(first->Username, "admin2");
  EXPECT_EQ(first->AuthType, "OIDC");
  result::Result<models::Identity> found = database->Identity(kIssuer, "s-1");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->User.UUID, first->UUID);
  // The same subject at another issuer is another person.
  EXPECT_THAT(database->Identity("https://other.example.com", "s-1"), HasErrc(Errc::kNotFound));

  // An address another account holds stays with it; the new account goes without one.
  result::Result<models::User> second =
      database->CreateOidcUser(Person("alice", "alice@example.com"), kIssuer, "s-2");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->Username, "alice");
  EXPECT_EQ(second->Email, "");
  result::Result<models::User> third = database->CreateOidcUser(Person("", ""), kIssuer, "s-3");
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(third->Username, "user");

  // The pair is one account's only.
  EXPECT_THAT(database->CreateOidcUser(Person("again", ""), kIssuer, "s-1"),
              HasErrc(Errc::kAlreadyExists));
  std::shared_ptr<AdminDatabase> admin = Admin();
  ASSERT_TRUE(admin);
  EXPECT_THAT(admin->LinkIdentity("alice", kIssuer, "s-1"), HasErrc(Errc::kAlreadyExists));
  // A link replaces the account's earlier one.
  ASSERT_THAT(admin->LinkIdentity("alice", kIssuer, "s-9"), IsOk());
  EXPECT_THAT(database->Identity(kIssuer, "s-2"), HasErrc(Errc::kNotFound));
  ASSERT_THAT(admin->UnlinkIdentity("alice"), IsOk());
  EXPECT_THAT(admin->UnlinkIdentity("alice"), HasErrc(Errc::kNotFound));
  EXPECT_THAT(admin->LinkIdentity("nobody", kIssuer, "s-4"), HasErrc(Errc::kNotFound));
  EXPECT_THAT(admin->Identities(), result::IsOkAndHolds(::testing::SizeIs(2)));
}

}  // namespace
}  // namespace pixvale::db
