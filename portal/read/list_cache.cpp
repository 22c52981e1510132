// The process-wide store of computed lists. The database state is read while a
// statement holds the file's shared lock, so the header belongs to committed content;
// the lists are read after it and can only be newer than their key, which the next call
// then no longer finds. Only a few results are kept, and none of an older state.
#include "portal/read/list_cache.h"

#include <sqlite3.h>

#include <list>
#include <mutex>
#include <utility>

#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

constexpr std::size_t KEPT_RESULTS = 12;

struct Kept {
  std::string state;
  std::string key;
  std::shared_ptr<const void> result;
};

std::mutex kept_mutex;
std::list<Kept> kept_results;  // most recently used first

void append_part(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

std::string list_key(std::string_view name, const QueryParams& params, bool by_page) {
  std::string key;
  append_part(key, name);
  append_part(key, today());
  append_part(key, BASE_URL());
  for (const auto& [param, values] : params) {
    if ((!by_page && (param == "limit" || param == "offset")) || values.empty()) continue;
    append_part(key, param);
    append_part(key, values.front());
  }
  return key;
}

PageRows page_of(const CachedList& list, const QueryParams& params) {
  const PageRange range = page_range(static_cast<std::size_t>(list.total), query_page_bounds(params));
  std::vector<Record> page;
  for (std::size_t i = range.first; i < range.last; ++i) page.push_back(list.record_at(i));
  return PageRows(std::move(page), list.total);
}

}  // namespace

std::optional<std::string> database_state(Connection& con) {
  sqlite3* db = con.handle();
  if (!sqlite3_get_autocommit(db)) return std::nullopt;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  std::optional<std::string> state;
  // While the statement stands on its row, its read transaction keeps the shared lock.
  if (sqlite3_step(statement) == SQLITE_ROW) {
    sqlite3_file* file = nullptr;
    unsigned char header[100];
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
        header[18] == 1 && header[19] == 1) {  // rollback journal: the change counter is kept
      static constexpr char HEX[] = "0123456789abcdef";
      std::string text = name;
      text += '|';
      for (unsigned char byte : header) {
        text += HEX[byte >> 4];
        text += HEX[byte & 15];
      }
      state = std::move(text);
    }
  }
  sqlite3_finalize(statement);
  return state;
}

std::shared_ptr<const void> cached_result_of(Connection& con, std::string_view name, const QueryParams& params,
                                             bool by_page, const std::function<std::shared_ptr<const void>()>& compute) {
  const std::optional<std::string> state = database_state(con);
  if (!state) return compute();
  const std::string key = list_key(name, params, by_page);
  {
    std::lock_guard lock(kept_mutex);
    for (auto it = kept_results.begin(); it != kept_results.end(); ++it) {
      if (it->state == *state && it->key == key) {
        kept_results.splice(kept_results.begin(), kept_results, it);
        return it->result;
      }
    }
  }
  std::shared_ptr<const void> result = compute();
  std::lock_guard lock(kept_mutex);
  kept_results.remove_if([&](const Kept& kept) { return kept.state != *state || kept.key == key; });
  kept_results.push_front({*state, key, result});
  if (kept_results.size() > KEPT_RESULTS) kept_results.resize(KEPT_RESULTS);
  return result;
}

PageRows cached_list_page(Connection& con, std::string_view name, const QueryParams& params,
                          const std::function<std::shared_ptr<const CachedList>()>& compute) {
  auto list = std::static_pointer_cast<const CachedList>(
      cached_result_of(con, name, params, false, [&]() -> std::shared_ptr<const void> { return compute(); }));
  // Records are built outside the lock; a kept list never changes.
  return page_of(*list, params);
}

}  // namespace quorvia::portal
