/*
 * Tests ReadOidc with variables from a map and a fake file reader, so neither the real environment
 * nor the disk is touched. The cases start mostly from one small valid set of variables and then
 * add to it or spoil one entry, which ties each outcome to that change.
 */
#include "internal/config/oidc.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;
using Vars = std::map<std::string, std::string>;

// The map is moved into the closure, so the lookup stays valid after this function returns.
EnvLookup FakeEnv(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Knows a single path and fails for every other. The content ends in a newline, which must not be
// part of the secret that ReadOidc returns.
result::Result<SecretFileContent> Files(const std::string& path) {
  if (path == "/run/secret") return SecretFileContent{"from file\n"};
  return result::Error{result::Errc::kUnavailable, "No such file or directory"};
}

// Just the variables that have no usable default once an issuer is set; the client secret is left
// out, as it may be empty.
Vars Minimal() {
  return {{"OIDC_ISSUER_URL", "https://id.example.com"},
          {"OIDC_CLIENT_ID", "pixvale"},
          {"OIDC_REDIRECT_URL", "https://photos.example.com/api/v1/OidcCallback"}};
}

TEST(ReadOidc, OffWithoutIssuerWhateverElseIsSet) {
  result::Result<OidcConfig> config =
      ReadOidc(FakeEnv({{"OIDC_CLIENT_ID", "x"}, {"OIDC_AUTO_REGISTER", "maybe"}}), Files);
  ASSERT_THAT(config, IsOk());
  EXPECT_FALSE(config->enabled());
}

TEST(ReadOidc, DefaultsAndLists) {
  result::Result<OidcConfig> config = ReadOidc(FakeEnv(Minimal()), Files);
  ASSERT_THAT(config, IsOk());
  EXPECT_TRUE(config->enabled());
  EXPECT_EQ(config->Scopes, "openid email profile");
  EXPECT_EQ(config->UsernameClaim, "preferred_username");
  EXPECT_EQ(config->GroupsClaim, "groups");
  EXPECT_EQ(config->PostLoginURL, "/account");
  EXPECT_FALSE(config->AutoRegister);
  EXPECT_TRUE(config->AllowedGroups.empty());
  EXPECT_EQ(config->ClientSecret, "");

  Vars vars = Minimal();
  // Mixes blanks and commas to show that the result is joined by single blanks.
  vars["OIDC_SCOPES"] = "openid, groups ,email";
  vars["OIDC_ALLOWED_GROUPS"] = " family , photos,,";
  vars["OIDC_APP_REDIRECTS"] = "pixvale://login,https://app.example.com/cb";
  vars["OIDC_AUTO_REGISTER"] = "on";
  vars["OIDC_CLIENT_SECRET_FILE"] = "/run/secret";
  config = ReadOidc(FakeEnv(vars), Files);
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->Scopes, "openid groups email");
  EXPECT_EQ(config->AllowedGroups, (std::vector<std::string>{"family", "photos"}));
  EXPECT_EQ(config->AppRedirects,
            (std::vector<std::string>{"pixvale://login", "https://app.example.com/cb"}));
  EXPECT_TRUE(config->AutoRegister);
  EXPECT_EQ(config->ClientSecret, "from file");
}

TEST(ReadOidc, RefusesWhatCannotWork) {
  const std::pair<const char*, const char*> cases[] = {
      {"OIDC_ISSUER_URL", "http://id.example.com"},
      {"OIDC_CLIENT_ID", ""},
      {"OIDC_REDIRECT_URL", "http://photos.example.com/api/v1/OidcCallback"},
      {"OIDC_REDIRECT_URL", "http://127.0.0.1.example.com/api/v1/OidcCallback"},
      {"OIDC_AUTO_REGISTER", "yes"},
      {"OIDC_SCOPES", "email profile"},
      {"OIDC_CLIENT_SECRET", "both set"},
  };
  for (const auto& [name, value] : cases) {
    Vars vars = Minimal();
    vars[name] = value;
    // Only the last case keeps the file variable, since giving the secret both directly and by
    // file is what it tests. The others erase it so that their refusal comes from the one changed
    // value.
    vars["OIDC_CLIENT_SECRET_FILE"] = "/run/secret";
    if (std::string(name) != "OIDC_CLIENT_SECRET") vars.erase("OIDC_CLIENT_SECRET_FILE");
    EXPECT_THAT(ReadOidc(FakeEnv(vars), Files), HasErrc(Errc::kInvalidArgument)) << name;
  }
  Vars vars = Minimal();
  vars["OIDC_CLIENT_SECRET_FILE"] = "/missing";
  // The reader's own error code comes through, so an unreadable secret file is told apart from a
  // bad setting.
  EXPECT_THAT(ReadOidc(FakeEnv(vars), Files), HasErrc(Errc::kUnavailable));
}

}  // namespace
}  // namespace pixvale::config
