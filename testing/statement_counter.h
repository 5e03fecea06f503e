// Counts the statements that every SQLite connection opened while a counter exists runs, when
// their text holds each of the given parts: tests show with it that a list is read once rather
// than once for each row.
//
//   qp::testing::StatementCounter sorts({"FROM ids", "ORDER BY"});
//   ... open a source and read its rows ...
//   EXPECT_EQ(sorts.count(), 1);
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qp::testing {

class StatementCounter {
 public:
  StatementCounter(std::initializer_list<std::string_view> parts) {
    parts_.assign(parts.begin(), parts.end());
    count_ = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceNewConnection));
  }
  ~StatementCounter() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traceNewConnection));
  }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;

  int count() const { return count_; }

 private:
  static int traceNewConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onStatement, nullptr);
    return SQLITE_OK;
  }
  static int onStatement(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql) return 0;
    const std::string_view text(sql);
    for (const std::string& part : parts_)
      if (text.find(part) == std::string_view::npos) return 0;
    ++count_;
    return 0;
  }
  // Static: connections traced once stay traced after the counter is gone. One counter at a time.
  static inline std::atomic<int> count_{0};
  static inline std::vector<std::string> parts_;
};

}  // namespace qp::testing
