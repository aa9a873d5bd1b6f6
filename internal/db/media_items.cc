#include <source_location>
#include <utility>

#include "internal/db/db.h"
#include "internal/db/rows.h"
#include "pkg/log/clip.h"
#include "pkg/log/log.h"

namespace pixvale::db {
namespace {

constexpr std::string_view kSkipConflict = " ON CONFLICT DO NOTHING";

// Stores each named record (tag or album) under a fresh UUID, then pairs it with the item.
template <typename Named>
result::Status StoreNamed(sql::Lease& lease, const Dialect& dialect, const uuid::UUID& item,
                          std::vector<Named>& records, const schema::RecordTable<Named>& table,
                          const schema::Table& join, const std::source_location& where) {
  const std::string pair = rows::InsertSQL(join, kSkipConflict);
  for (Named& record : records) {
    if (result::Status fresh = record.BeforeCreate(); !fresh) return fresh;
    rows::FillTimes(record, dialect);
    if (result::Status done = rows::Insert(lease, table, record, where, kSkipConflict); !done) {
      return done;
    }
    std::vector<sql::Param> params{rows::ToParam(item), rows::ToParam(record.UUID)};
    if (result::Result<std::int64_t> done = lease.Exec(pair, params, where); !done) {
      return done.error();
    }
  }
  return result::Ok();
}

}  // namespace

result::Result<models::MediaItem> DBManager::CreateMediaItem(models::MediaItem item) {
  log::Info("[db] Creating media item: ", log::Clip(item.RelPath));
  if (result::Status fresh = item.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(item, db->dialect());
  if (item.MediaType.empty()) item.MediaType = "Photo";

  const std::source_location here = std::source_location::current();
  result::Status created = rows::InTransaction(*db, here, [&](sql::Lease& lease) {
    if (result::Status done = rows::Insert(lease, schema::MediaItems(), item, here); !done) {
      return done;
    }
    if (item.Tags) {
      if (result::Status done = StoreNamed(lease, db->dialect(), item.UUID, *item.Tags,
                                           schema::Tags(), schema::MediaTags(), here);
          !done) {
        return done;
      }
    }
    if (item.Albums) {
      return StoreNamed(lease, db->dialect(), item.UUID, *item.Albums, schema::Albums(),
                        schema::MediaAlbums(), here);
    }
    return result::Ok();
  });
  if (!created) return created.error();
  return item;
}

result::Result<std::vector<models::MediaItem>> DBManager::MediaItemsFromAlbum(
    const models::User& user, const models::Album& album) {
  const std::string sql =
      "SELECT " + rows::ColumnList(schema::MediaItems().table, "m.") +
      " FROM `media_items` AS m JOIN `media_albums` AS ma ON ma.`media_item_uuid` = m.`uuid` "
      "WHERE ma.`album_uuid` = ? AND m.`user_uuid` = ? AND m.`deleted_at` IS NULL "
      "ORDER BY m.`uuid`";
  std::vector<sql::Param> params{rows::ToParam(album.UUID), rows::ToParam(user.UUID)};
  result::Result<std::vector<sql::Row>> found =
      db->pool().Query(sql, params, std::source_location::current());
  if (!found) return found.error();
  std::vector<models::MediaItem> items;
  items.reserve(found->size());
  for (const sql::Row& row : *found)
    items.push_back(rows::ReadRecord(schema::MediaItems(), row, db->dialect()));
  return items;
}

}  // namespace pixvale::db
