/*
 * Moves the caller's shared pointers into the members; routes are registered separately, through
 * registerRoutes.
 */
#include "internal/api/api.h"

#include <utility>

namespace pixvale::api {

API::API(std::shared_ptr<httpserver::Router> router, std::shared_ptr<auth::AuthManager> auth,
         std::shared_ptr<db::DBManager> db)
    : Router(std::move(router)), Auth(std::move(auth)), DB(std::move(db)) {}

}  // namespace pixvale::api
