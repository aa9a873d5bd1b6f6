/*
 * Stores new devices, each under a random refresh key made here, and finds a stored one from a
 * partly filled device.
 */
#include <utility>

#include "internal/db/db.h"
#include "internal/db/rows.h"
#include "pkg/log/clip.h"
#include "pkg/log/log.h"

namespace pixvale::db {

result::Result<models::Device> DBManager::CreateDevice(models::Device device) {
  log::Info("[db] Creating device: ", log::Clip(device.Name));
  result::Result<uuid::UUID> key = uuid::NewRandom();
  if (!key) return key.error();
  // Overwrites whatever key the caller passed in.
  device.RefreshKey = key->String();

  if (result::Status fresh = device.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(device, db->dialect());

  if (result::Status created = rows::CreateRow(*db, schema::Devices(), device); !created) {
    return created.error();
  }
  // The caller needs this copy, as its own argument lacks the key and times set here.
  return device;
}

// The owner narrows the look-up but is no condition on its own.
result::Result<models::Device> DBManager::Device(const models::Device& query, Wait wait) {
  return rows::FindOne(*db, schema::Devices(), query, wait);
}

}  // namespace pixvale::db
