/*
 * Runs a login through an OpenID provider from the first redirect to a local account. BeginLogin
 * makes the random values of a login and seals them for a cookie, and AuthorizationURL turns them
 * into the provider's address; on the callback, OpenState recovers them and CompleteLogin redeems
 * the code, checks the groups and finds or registers the account. The server keeps no record of a
 * login under way here, so any server with the same secret can finish it. Requests that wait on
 * the provider share one counter, which caps how many may block at once, while a background thread
 * repeats discovery until it succeeds.
 */
#include "internal/api/single_sign_on.h"

#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "pkg/log/log.h"

namespace pixvale::api {

namespace {

namespace json = boost::json;

// Sealed states of other versions or uses never open as ours.
constexpr std::string_view kStatePurpose = "pixvale oidc login state";
// Given to both Seal and Open; changing it makes the cookies of logins under way unreadable.
constexpr std::string_view kStateContext = "v1";
constexpr auto kStateLifetime = std::chrono::minutes(10);
constexpr auto kDiscoveryRetry = std::chrono::seconds(30);
constexpr int kProviderSlots = 4;

// A missing claim and one that is not a string both give nullopt, so callers need not tell them
// apart.
std::optional<std::string> Text(const json::object& claims, std::string_view name) {
  const json::value* value = claims.if_contains(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Whole seconds, because the expiry travels in the cookie as an integer count of seconds.
std::chrono::sys_seconds Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A user name from a claim: what the password login could also take, at most 64 bytes.
std::string UsernameFrom(std::string_view claim) {
  std::string name;
  for (char c : claim) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-' || c == '@';
    // Other bytes are dropped, not replaced: "Ann Lee" becomes "AnnLee". What is kept is ASCII, so
    // the cut at 64 cannot split a character.
    if (kept) name.push_back(c);
    if (name.size() == 64) break;
  }
  return name;
}

}  // namespace

class SingleSignOn::Slot {
 public:
  explicit Slot(std::atomic<int>& waiting) : waiting_(waiting) {
    // fetch_add returns the count before this one: the fourth concurrent caller sees 3 and holds a
    // slot, the fifth sees 4 and does not.
    held_ = waiting_.fetch_add(1) < kProviderSlots;
  }
  // Refused callers were counted too, so the decrement must not depend on held_.
  ~Slot() { waiting_.fetch_sub(1); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<int>& waiting_;
  bool held_ = false;
};

result::Result<std::shared_ptr<SingleSignOn>> SingleSignOn::New(const config::OidcConfig& config,
                                                                std::string_view jwt_secret,
                                                                std::shared_ptr<db::DBManager> db) {
  https::Options options;
  options.ca_file = config.CAFile;
  result::Result<https::Client> client = https::Client::New(options);
  if (!client) return client.error();
  // The key depends only on the secret and the purpose, which is why servers sharing the secret
  // can open each other's states.
  result::Result<jws::Sealer> sealer = jws::Sealer::Derive(jwt_secret, kStatePurpose);
  if (!sealer) return sealer.error();
  return std::shared_ptr<SingleSignOn>(
      new SingleSignOn(config, *sealer, std::move(*client), std::move(db)));
}

// The provider's settings are read from config_, not from the parameter, which has been moved from
// by then. This relies on config_ being declared before provider_ in the class.
SingleSignOn::SingleSignOn(config::OidcConfig config, jws::Sealer sealer, https::Client client,
                           std::shared_ptr<db::DBManager> db)
    : config_(std::move(config)),
      sealer_(sealer),
      provider_(oidc::ClientSettings{config_.IssuerURL, config_.ClientID, config_.ClientSecret,
                                     config_.RedirectURL, config_.Scopes},
                std::move(client)),
      db_(std::move(db)) {}

SingleSignOn::~SingleSignOn() {
  // Not joinable when StartDiscovery was never called.
  if (!discovery_.joinable()) return;
  discovery_.request_stop();
  stop_wake_.notify_all();
  // Waits for a Discover call in progress to return, since the thread uses this object's members.
  discovery_.join();
}

void SingleSignOn::StartDiscovery() {
  discovery_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      result::Status found = provider_.Discover();
      if (found) {
        log::Info("[oidc] Provider discovered: ", config_.IssuerURL);
        return;
      }
      log::Warning("[oidc] Provider not reachable yet, trying again in 30 s: ",
                   found.error().message);
      std::unique_lock lock(stop_mutex_);
      // The predicate is constantly false, so a spurious wake-up does not cut the pause short;
      // only the timeout or a stop request ends it. The destructor therefore need not wait out the
      // 30 seconds.
      stop_wake_.wait_for(lock, stop, kDiscoveryRetry, [] { return false; });
    }
  });
}

bool SingleSignOn::IsAppRedirect(std::string_view uri) const {
  for (const std::string& allowed : config_.AppRedirects) {
    if (uri == allowed) return true;
  }
  return false;
}

result::Result<std::pair<LoginState, std::string>> SingleSignOn::BeginLogin(
    std::string app_redirect, std::string app_challenge) const {
  LoginState login;
  login.app_redirect = std::move(app_redirect);
  login.app_challenge = std::move(app_challenge);
  // Three independent tokens; if one cannot be made, the login fails as a whole.
  for (std::string* field : {&login.state, &login.nonce, &login.verifier}) {
    result::Result<std::string> token = oidc::RandomToken();
    if (!token) return token.error();
    *field = std::move(*token);
  }
  login.expires = Now() + kStateLifetime;
  // OpenState reads these same keys and requires each of them, so the two must change together. A
  // browser login writes its empty redirect and challenge as empty strings, which still count as
  // present.
  const json::object plain{
      {"s", login.state},        {"n", login.nonce},
      {"v", login.verifier},     {"e", login.expires.time_since_epoch().count()},
      {"a", login.app_redirect}, {"c", login.app_challenge}};
  result::Result<std::string> sealed = sealer_.Seal(json::serialize(plain), kStateContext);
  if (!sealed) return sealed.error();
  return std::pair{std::move(login), std::move(*sealed)};
}

// Each failure gives the same nullopt: a cookie that does not open, text that is not the expected
// JSON, a missing or mistyped field, or an expired login.
std::optional<LoginState> SingleSignOn::OpenState(std::string_view cookie) const {
  result::Result<std::string> plain = sealer_.Open(cookie, kStateContext);
  if (!plain) return std::nullopt;
  std::error_code ec;
  const json::value value = json::parse(*plain, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const json::object& object = value.get_object();
  LoginState login;
  std::optional<std::string> state = Text(object, "s");
  std::optional<std::string> nonce = Text(object, "n");
  std::optional<std::string> verifier = Text(object, "v");
  std::optional<std::string> app_redirect = Text(object, "a");
  std::optional<std::string> app_challenge = Text(object, "c");
  const json::value* expires = object.if_contains("e");
  if (!state || !nonce || !verifier || !app_redirect || !app_challenge || expires == nullptr ||
      !expires->is_int64()) {
    return std::nullopt;
  }
  login.app_redirect = std::move(*app_redirect);
  login.app_challenge = std::move(*app_challenge);
  login.state = std::move(*state);
  login.nonce = std::move(*nonce);
  login.verifier = std::move(*verifier);
  login.expires = std::chrono::sys_seconds(std::chrono::seconds(expires->get_int64()));
  // The expiry second itself is already too late: a login expiring at 12:10:00 is refused from
  // 12:10:00 on.
  if (!(Now() < login.expires)) return std::nullopt;
  return login;
}

std::variant<std::string, Refusal> SingleSignOn::AuthorizationURL(const LoginState& login) {
  // Only the challenge derived from the verifier goes into the URL; the verifier itself is sent
  // later, when Claims redeems the code.
  result::Result<std::string> challenge = oidc::CodeChallenge(login.verifier);
  if (!challenge) return Refusal{"server_error", challenge.error().message};
  // With the metadata at hand no slot is taken, so a busy provider does not hold up logins that
  // need no discovery.
  if (!provider_.Metadata()) {
    const Slot slot(waiting_);
    if (!slot.held()) return Refusal{"provider_busy", "too many requests wait on the provider"};
    if (result::Status found = provider_.Discover(); !found) {
      return Refusal{"provider_unavailable", found.error().message};
    }
  }
  result::Result<std::string> url =
      provider_.AuthorizationURL({login.state, login.nonce, *challenge});
  if (!url) return Refusal{"provider_unavailable", url.error().message};
  return *url;
}

std::variant<json::object, Refusal> SingleSignOn::Claims(std::string_view code,
                                                         const LoginState& login) {
  // Held until the method returns, so one slot covers discovery, the code's redemption, the
  // token's verification and the userinfo request.
  const Slot slot(waiting_);
  if (!slot.held()) return Refusal{"provider_busy", "too many requests wait on the provider"};
  if (result::Status found = provider_.Discover(); !found) {
    return Refusal{"provider_unavailable", found.error().message};
  }
  result::Result<oidc::TokenResponse> tokens = provider_.RedeemCode(code, login.verifier);
  if (!tokens) {
    // Tells a code the provider turned down from a provider that could not be asked, so the
    // browser gets a fitting short code.
    const bool refused = tokens.error().code == result::Errc::kUnauthenticated;
    return Refusal{refused ? "invalid_code" : "provider_unavailable", tokens.error().message};
  }
  result::Result<json::object> claims =
      provider_.VerifyIdToken(tokens->id_token, login.nonce, std::chrono::system_clock::now());
  if (!claims) {
    // Verification can also fail because the provider was unavailable, which says nothing about
    // the token.
    if (claims.error().code == result::Errc::kUnavailable) {
      return Refusal{"provider_unavailable", claims.error().message};
    }
    return Refusal{"invalid_token", claims.error().message};
  }
  // The userinfo request is spent only when a claim used later is absent. Groups count only if the
  // configuration restricts them: with an e-mail address and user name present and no allowed
  // groups, the ID token suffices.
  const bool lacking = !claims->contains("email") || !claims->contains(config_.UsernameClaim) ||
                       (!config_.AllowedGroups.empty() && !claims->contains(config_.GroupsClaim));
  if (lacking && !tokens->access_token.empty()) {
    result::Result<json::object> info = provider_.UserInfo(tokens->access_token);
    // kNotFound is tolerated: the login goes on with the ID token's claims alone. Other errors end
    // it.
    if (!info && info.error().code != result::Errc::kNotFound) {
      return Refusal{"provider_unavailable", info.error().message};
    }
    // The userinfo's "sub" must be the ID token's (OpenID Connect Core 5.3.2), or its claims
    // are another person's.
    if (info && Text(*info, "sub") != Text(*claims, "sub")) {
      return Refusal{"invalid_token", "userinfo is for another subject"};
    }
    if (info) {
      for (const auto& member : *info) {
        // Only absent members are added, so a claim in the verified ID token is never replaced by
        // the userinfo's.
        if (!claims->contains(member.key())) claims->emplace(member.key(), member.value());
      }
    }
  }
  return std::move(*claims);
}

bool SingleSignOn::InAllowedGroup(const json::object& claims) const {
  // No configured groups means no restriction.
  if (config_.AllowedGroups.empty()) return true;
  const json::value* groups = claims.if_contains(config_.GroupsClaim);
  if (groups == nullptr) return false;
  // Exact, case-sensitive comparison; a member that is not a string matches nothing but does not
  // spoil the rest of the list.
  auto allowed = [this](const json::value& group) {
    if (!group.is_string()) return false;
    for (const std::string& name : config_.AllowedGroups) {
      if (group.get_string() == name) return true;
    }
    return false;
  };
  // The claim may be a single name or an array of names; "staff" and ["staff", 7] both match an
  // allowed "staff".
  if (groups->is_string()) return allowed(*groups);
  if (!groups->is_array()) return false;
  for (const json::value& group : groups->get_array()) {
    if (allowed(group)) return true;
  }
  return false;
}

// Looks the account up by issuer and subject, not by e-mail address or user name, so a change of
// those at the provider still leads to the same account. Registration comes only after a definite
// miss.
std::variant<models::User, Refusal> SingleSignOn::Account(const json::object& claims) {
  const std::string subject = Text(claims, "sub").value_or("");
  result::Result<models::Identity> identity = db_->Identity(config_.IssuerURL, subject);
  if (identity) {
    models::User query;
    query.UUID = identity->User.UUID;
    result::Result<models::User> user = db_->User(query);
    if (user) return *user;
    if (user.error().code != result::Errc::kNotFound) {
      return Refusal{"server_error", user.error().message};
    }
    // The link outlives its account, so a deleted user is turned away here instead of being
    // registered anew.
    return Refusal{"account_disabled", "the linked account is deleted"};
  }
  // Only kNotFound means a new subject; going on after another database error could try to
  // register someone who already has an account.
  if (identity.error().code != result::Errc::kNotFound) {
    return Refusal{"server_error", identity.error().message};
  }
  if (!config_.AutoRegister) {
    return Refusal{"not_linked", "no account is linked to subject of " + config_.IssuerURL};
  }
  models::User user;
  user.Username = UsernameFrom(Text(claims, config_.UsernameClaim).value_or(""));
  if (user.Username.empty()) user.Username = UsernameFrom(Text(claims, "email").value_or(""));
  const json::value* verified = claims.if_contains("email_verified");
  // Only an address the provider vouches for; some send the flag as text.
  const bool email_verified =
      verified != nullptr && ((verified->is_bool() && verified->get_bool()) ||
                              (verified->is_string() && verified->get_string() == "true"));
  if (email_verified) user.Email = Text(claims, "email").value_or("");
  user.FirstName = Text(claims, "given_name").value_or("");
  user.LastName = Text(claims, "family_name").value_or("");
  result::Result<models::User> created = db_->CreateOidcUser(user, config_.IssuerURL, subject);
  if (!created && created.error().code == result::Errc::kAlreadyExists) {
    // A login of the same person registered it a moment ago.
    result::Result<models::Identity> raced = db_->Identity(config_.IssuerURL, subject);
    // If the identity is still not there, the conflict was over something else, and the original
    // error is reported below.
    if (raced) {
      models::User query;
      query.UUID = raced->User.UUID;
      result::Result<models::User> found = db_->User(query);
      if (found) return *found;
    }
  }
  if (!created) return Refusal{"server_error", created.error().message};
  log::Info("[oidc] Registered account ", created->Username, " for a single sign-on");
  return *created;
}

std::variant<models::User, Refusal> SingleSignOn::CompleteLogin(std::string_view code,
                                                                const LoginState& login) {
  std::variant<json::object, Refusal> claims = Claims(code, login);
  // A refusal passes through unchanged, keeping the short code Claims chose.
  if (auto* refusal = std::get_if<Refusal>(&claims)) return std::move(*refusal);
  const json::object& verified = std::get<json::object>(claims);
  // Checked before Account, so a subject outside the groups is never registered.
  if (!InAllowedGroup(verified)) {
    return Refusal{"not_allowed", "the subject is in none of OIDC_ALLOWED_GROUPS"};
  }
  return Account(verified);
}

}  // namespace pixvale::api
