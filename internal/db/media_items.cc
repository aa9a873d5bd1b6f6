#include <source_location>
#include <utility>

#include "internal/db/db.h"
#include "internal/db/rows.h"
#include "pkg/log/log.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

constexpr std::string_view kItemColumns =
    "`uuid`,`created_at`,`updated_at`,`deleted_at`,`exif_date`,`latitude`,`longitude`,"
    "`media_type`,`rel_path`,`user_uuid`";

models::MediaItem ReadItem(const sqlite::Row& row) {
  models::MediaItem item;
  rows::ReadBase(row, item);
  item.EXIFDate = rows::ReadTime(row, 4);
  item.Latitude = row.Text(5);
  item.Longitude = row.Text(6);
  item.MediaType = row.Text(7);
  item.RelPath = row.Text(8);
  item.User.UUID = rows::ReadUUID(row, 9);
  return item;
}

// Stores each named record (tag or album) under a fresh UUID, then pairs it with the item.
template <typename Named>
result::Status StoreNamed(sqlite::Database::Lease& lease, const uuid::UUID& item,
                          std::vector<Named>& records, std::string_view table,
                          std::string_view join_table, std::string_view join_column,
                          const std::source_location& here) {
  const std::string insert = "INSERT INTO `" + std::string(table) + "` (" +
                             std::string(rows::kBaseColumns) +
                             ",`name`) VALUES (?,?,?,?,?) ON CONFLICT DO NOTHING";
  const std::string pair = "INSERT INTO `" + std::string(join_table) + "` (`media_item_uuid`,`" +
                           std::string(join_column) + "`) VALUES (?,?) ON CONFLICT DO NOTHING";
  for (Named& record : records) {
    if (result::Status fresh = record.BeforeCreate(); !fresh) return fresh;
    rows::FillTimes(record);
    std::vector<sqlite::Param> params;
    rows::AppendBaseParams(record, params);
    params.push_back(sqlite::Text(record.Name));
    if (result::Result<std::int64_t> done = lease.Exec(insert, params, here); !done) {
      return done.error();
    }
    std::vector<sqlite::Param> join{rows::UUIDParam(item), rows::UUIDParam(record.UUID)};
    if (result::Result<std::int64_t> done = lease.Exec(pair, join, here); !done) {
      return done.error();
    }
  }
  return result::Ok();
}

}  // namespace

result::Result<models::MediaItem> DBManager::CreateMediaItem(models::MediaItem item) {
  log::Info("[db] Creating media item: ", item.RelPath);
  if (result::Status fresh = item.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(item);
  if (item.MediaType.empty()) item.MediaType = "Photo";

  std::vector<sqlite::Param> params;
  rows::AppendBaseParams(item, params);
  params.push_back(rows::TimeParam(item.EXIFDate));
  params.push_back(sqlite::Text(item.Latitude));
  params.push_back(sqlite::Text(item.Longitude));
  params.push_back(sqlite::Text(item.MediaType));
  params.push_back(sqlite::Text(item.RelPath));
  params.push_back(rows::UUIDParam(item.User.UUID));

  const std::source_location here = std::source_location::current();
  result::Result<sqlite::Database::Lease> lease = db->Acquire(here);
  if (!lease) return lease.error();
  result::Result<sqlite::Transaction> tx = sqlite::Transaction::Begin(*lease, here);
  if (!tx) return tx.error();
  if (result::Result<std::int64_t> inserted =
          rows::InsertRow(*lease, "media_items", kItemColumns, params, here);
      !inserted) {
    return inserted.error();
  }
  if (item.Tags) {
    if (result::Status ok =
            StoreNamed(*lease, item.UUID, *item.Tags, "tags", "media_tags", "tag_uuid", here);
        !ok) {
      return ok.error();
    }
  }
  if (item.Albums) {
    if (result::Status ok = StoreNamed(*lease, item.UUID, *item.Albums, "albums", "media_albums",
                                       "album_uuid", here);
        !ok) {
      return ok.error();
    }
  }
  if (result::Status committed = tx->Commit(); !committed) return committed.error();
  return item;
}

result::Result<std::vector<models::MediaItem>> DBManager::MediaItemsFromAlbum(
    const models::User& user, const models::Album& album) {
  const std::string sql =
      "SELECT m.`uuid`,m.`created_at`,m.`updated_at`,m.`deleted_at`,m.`exif_date`,"
      "m.`latitude`,m.`longitude`,m.`media_type`,m.`rel_path`,m.`user_uuid` "
      "FROM `media_items` AS m JOIN `media_albums` AS ma ON ma.`media_item_uuid` = m.`uuid` "
      "WHERE ma.`album_uuid` = ? AND m.`user_uuid` = ? AND m.`deleted_at` IS NULL "
      "ORDER BY m.`uuid`";
  std::vector<sqlite::Param> params{rows::UUIDParam(album.UUID), rows::UUIDParam(user.UUID)};
  result::Result<std::vector<sqlite::Row>> found =
      db->Query(sql, params, std::source_location::current());
  if (!found) return found.error();
  std::vector<models::MediaItem> items;
  items.reserve(found->size());
  for (const sqlite::Row& row : *found) items.push_back(ReadItem(row));
  return items;
}

}  // namespace pixvale::db
