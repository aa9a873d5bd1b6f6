#include <source_location>
#include <utility>

#include "internal/db/db.h"
#include "internal/db/errors.h"
#include "internal/db/rows.h"
#include "pkg/log/log.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

constexpr std::string_view kDeviceColumns =
    "`uuid`,`created_at`,`updated_at`,`deleted_at`,`name`,`type`,`refresh_key`,`user_uuid`";

models::Device ReadDevice(const sqlite::Row& row) {
  models::Device device;
  rows::ReadBase(row, device);
  device.Name = row.Text(4);
  device.Type = row.Text(5);
  device.RefreshKey = row.Text(6);
  device.User.UUID = rows::ReadUUID(row, 7);
  return device;
}

}  // namespace

result::Result<models::Device> DBManager::CreateDevice(models::Device device) {
  log::Info("[db] Creating device: ", device.Name);
  result::Result<uuid::UUID> key = uuid::NewRandom();
  if (!key) return key.error();
  device.RefreshKey = key->String();

  if (result::Status fresh = device.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(device);

  std::vector<sqlite::Param> params;
  rows::AppendBaseParams(device, params);
  params.push_back(sqlite::Text(device.Name));
  params.push_back(sqlite::Text(device.Type));
  params.push_back(sqlite::SecretText(device.RefreshKey));
  params.push_back(rows::UUIDParam(device.User.UUID));

  const std::source_location here = std::source_location::current();
  result::Result<sqlite::Database::Lease> lease = db->Acquire(here);
  if (!lease) return lease.error();
  result::Result<sqlite::Transaction> tx = sqlite::Transaction::Begin(*lease, here);
  if (!tx) return tx.error();
  if (result::Result<std::int64_t> inserted =
          rows::InsertRow(*lease, "devices", kDeviceColumns, params, here);
      !inserted) {
    return inserted.error();
  }
  if (result::Status committed = tx->Commit(); !committed) return committed.error();
  return device;
}

result::Result<models::Device> DBManager::Device(const models::Device& query) {
  rows::Conditions where;
  where.AddBase(query);
  where.AddText("name", query.Name);
  where.AddText("type", query.Type);
  where.AddText("refresh_key", query.RefreshKey, true);
  // The owner narrows a look-up but is not a field of the device itself.
  if (where.empty()) return ErrRecordNotFound();
  where.AddUUID("user_uuid", query.User.UUID);

  const std::string sql = "SELECT " + std::string(kDeviceColumns) + " FROM `devices`" +
                          where.LiveWhere() + " ORDER BY `uuid` LIMIT 1";
  result::Result<sqlite::Row> row =
      db->QueryRow(sql, where.params(), std::source_location::current());
  if (!row) return row.error();
  return ReadDevice(*row);
}

}  // namespace pixvale::db
