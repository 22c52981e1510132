/* A bare SQLite program for comparison with `quorvia search`: the same ranked full-text page
 * (bm25, snippets, 200 + 1 rows) and the same count, on the same project file, with nothing
 * else loaded. With an empty expression and a status, the status list's first page instead
 * (newest publication first, 20 + 1 rows, no count), as `quorvia search "" --status <status>`.
 * Usage: bare_search <database> <match expression> [status]. */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "bare_search <database> <match> [status]\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) return 1;
  if (argc == 4 && argv[2][0] == '\0') {
    sqlite3_stmt* list = NULL;
    sqlite3_prepare_v2(db,
                       "SELECT id, title, filename FROM documents WHERE status = ?1 "
                       "ORDER BY publication_date DESC, last_seen_at DESC, id DESC LIMIT 21",
                       -1, &list, NULL);
    sqlite3_bind_text(list, 1, argv[3], -1, SQLITE_STATIC);
    while (sqlite3_step(list) == SQLITE_ROW)
      printf("[%s] %lld | %s | %s\n", argv[3], sqlite3_column_int64(list, 0), (const char*)sqlite3_column_text(list, 1),
             (const char*)sqlite3_column_text(list, 2));
    sqlite3_finalize(list);
    sqlite3_close(db);
    return 0;
  }
  sqlite3_stmt* page = NULL;
  sqlite3_prepare_v2(db,
                     "SELECT d.id, d.title, d.filename, snippet(document_fts, 2, '<mark>', '</mark>', ' \xe2\x80\xa6 ', 16) "
                     "FROM document_fts JOIN documents d ON d.id = document_fts.rowid WHERE document_fts MATCH ?1 "
                     "ORDER BY bm25(document_fts), d.last_seen_at DESC LIMIT 201",
                     -1, &page, NULL);
  sqlite3_bind_text(page, 1, argv[2], -1, SQLITE_STATIC);
  while (sqlite3_step(page) == SQLITE_ROW)
    printf("%lld | %s | %s\n  %s\n", sqlite3_column_int64(page, 0), (const char*)sqlite3_column_text(page, 1),
           (const char*)sqlite3_column_text(page, 2), (const char*)sqlite3_column_text(page, 3));
  sqlite3_finalize(page);
  sqlite3_stmt* count = NULL;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH ?1", -1, &count, NULL);
  sqlite3_bind_text(count, 1, argv[2], -1, SQLITE_STATIC);
  if (sqlite3_step(count) == SQLITE_ROW) printf("%lld Treffer\n", sqlite3_column_int64(count, 0));
  sqlite3_finalize(count);
  sqlite3_close(db);
  return 0;
}
