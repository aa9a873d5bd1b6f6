#pragma once

#include <string>

#include "internal/models/models.h"

namespace pixvale::models {

// An account's identity at an OpenID provider: the pair (issuer, subject) names one person
// there for good, unlike an e-mail address, which the provider may let anyone claim.
struct Identity : Base {
  std::string Issuer;
  std::string Subject;
  models::User User;  // the linked account; read back with only its UUID set
};

}  // namespace pixvale::models
