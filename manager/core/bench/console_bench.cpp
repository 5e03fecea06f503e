// The console core on a central database of 1,000,000 jobs and a billing-ID list of 100,000
// IDs, each figure beside the same SQL run alone through SQLite in the same process ("Bare"
// rows). The databases are generated once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "common/system_log.h"
#include "manager/core/background_export.h"
#include "manager/core/billing_id_data_source.h"
#include "manager/core/database_check.h"
#include "manager/core/job_columns.h"
#include "manager/core/job_table_data_source.h"
#include "manager/core/smart_list_translator.h"
#include "manager/core/summary.h"
#include "testing/cpu_usage.h"
#ifdef QP_CONSOLE_BENCH_PDF
#include "manager/app/bench/summary_pdf_writer.h"
#endif
#include "testing/peak_memory.h"

namespace qp::manager {
namespace {

constexpr int kJobs = 1000000;

class QuietLog final : public SystemLog {
 public:
  void log(Level, std::string_view) override {}
};

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path database;
  SystemClock clock;
  SystemTimeZone zone;
  QuietLog log;
};

void generate(const std::filesystem::path& file) {
  db::Connection db(file);
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  db::createTablesIfMissing(db.handle());
  db.exec("BEGIN;");
  db::Statement insert(db,
                       "INSERT INTO job (cups_job_id, page_count, copy_count, page_size_height, "
                       "page_size_width, colour, job_time_stamp, duplex, device_uri, media, "
                       "media_type, device_name, document_name, login_name, host_name, app_name, "
                       "billing_id) VALUES (?1, ?2, ?3, 842.0, 595.0, ?4, ?5, ?6, "
                       "'ipp://printer.local/ipp/print', ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14);");
  std::mt19937 random(42);
  static const char* media[] = {"A4", "A3", "Letter", "Legal"};
  static const char* types[] = {"plain", "glossy", "recycled"};
  static const char* apps[] = {"Writer", "Viewer", "Browser", "Mail, \"Pro\""};
  // Three years of jobs, oldest first, up to now.
  Instant now = SystemClock().now();
  Instant first = now - 3 * 365 * 86400;
  for (int i = 0; i < kJobs; ++i) {
    Instant stamp = first + static_cast<Instant>(i) * (now - first) / kJobs + random() % 60;
    insert.reset();
    insert.bindInt(1, i % 5000)
        .bindInt(2, 1 + random() % 20)
        .bindInt(3, 1 + random() % 3)
        .bindInt(4, random() % 3 == 0)
        .bindText(5, formatUtcStamp(stamp))
        .bindInt(6, random() % 2)
        .bindText(7, media[random() % 4])
        .bindText(8, types[random() % 3])
        .bindText(9, "printer" + std::to_string(random() % 12))
        .bindText(10, "Document " + std::to_string(i) + ".pdf")
        .bindText(11, "user" + std::to_string(random() % 300))
        .bindText(12, "host" + std::to_string(random() % 80))
        .bindText(13, apps[random() % 4])
        .bindText(14, "client-" + std::to_string(random() % 400));
    insert.run();
  }
  db.exec("COMMIT;");
}

std::filesystem::path benchFolder() {
  return std::filesystem::temp_directory_path() / ("qp_console_bench_" + std::to_string(getpid()));
}

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->folder = benchFolder();
    std::filesystem::create_directories(f->folder);
    f->database = f->folder / "core.db";
    generate(f->database);
    verifyDB(f->database);  // the index the console adds
    std::atexit([] { std::filesystem::remove_all(benchFolder()); });
    return f;
  }();
  return *made;
}

std::vector<std::string> allColumns() {
  std::vector<std::string> columns;
  for (std::string_view column : jobColumns())
    if (column != "id") columns.emplace_back(column);
  columns.emplace_back(kPageSubTotal);
  return columns;
}

// Steps a statement to its end, reading every column as the console would.
std::int64_t runBare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  std::int64_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          bytes += sqlite3_column_int(statement, c);
          break;
        case SQLITE_FLOAT:
          bytes += static_cast<std::int64_t>(sqlite3_column_double(statement, c));
          break;
        case SQLITE_TEXT:
          benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
          bytes += sqlite3_column_bytes(statement, c);
          break;
        default:
          break;
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

struct Bare {
  db::Connection db{fixture().database};
};

std::unique_ptr<JobTableDataSource> windowSource(Fixture& f) {
  auto source = std::make_unique<JobTableDataSource>(f.clock, f.zone, f.log);
  source->setDB(f.database);
  auto columns = allColumns();
  source->setColumns(columns);
  return source;
}

// The two sort columns of the window figures: the time stamp, which has an index, and the
// billing ID, which has none.
const SortDescriptor kSorts[][1] = {{{"job_time_stamp", false}}, {{"billing_id", true}}};
std::unique_ptr<JobTableDataSource> sortedSource(Fixture& f, std::int64_t sort) {
  auto source = windowSource(f);
  source->sortDescriptorsDidChange(kSorts[sort]);
  return source;
}

int windowRow(std::int64_t place) {
  return place == 0 ? 0 : place == 1 ? kJobs / 2 : kJobs - 1;
}

std::string tableColumns(std::string_view prefix) {
  std::string selected;
  for (const std::string& column : allColumns())
    selected += (selected.empty() ? "" : ", ") + std::string(prefix) + column;
  return selected;
}

// The window the table reads around a row at the start, the middle or the end of the list, the
// list sorted by time or by billing ID and already counted (the ordering built).
void BM_Window(benchmark::State& state) {
  Fixture& f = fixture();
  auto source = sortedSource(f, state.range(0));
  source->numberOfRows();
  const int row = windowRow(state.range(1));
  const auto columns = allColumns();
  source->objectValue(0, row);  // a list that an index orders is listed on the way in
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    source->setColumns(columns);  // drops the window, keeps the ordering
    benchmark::DoNotOptimize(source->objectValue(0, row));
  }
  peak.report(state);
}
BENCHMARK(BM_Window)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"byBillingId", "place"})
    ->Unit(benchmark::kMillisecond);

// Runs `sql` with the two positions of a window bound.
std::int64_t runBareWindow(sqlite3* db, const std::string& sql, std::int64_t first) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  sqlite3_bind_int64(statement, 1, first);
  sqlite3_bind_int64(statement, 2, first + JobTableDataSource::kWindowRows);
  std::int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c)
      benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

// The statements that build the ordering of the source's list and count it, as one text.
std::string orderingSql(const JobTableDataSource& source) {
  return "DROP TABLE IF EXISTS temp.qp_list_order; CREATE TEMP TABLE qp_list_order (position "
         "INTEGER PRIMARY KEY, id INTEGER); INSERT INTO temp.qp_list_order (id) " +
         source.listedJobs() + " SELECT coalesce(max(position), 0) FROM temp.qp_list_order;";
}

// The same window statement alone on a connection that holds the same ordering.
void BM_Bare_Window(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  auto source = sortedSource(f, state.range(0));
  bare.db.exec(orderingSql(*source).c_str());
  const std::string sql =
      JobListOrder::windowStatement(tableColumns("j."), JobTableDataSource::jobRows());
  const std::int64_t row = windowRow(state.range(1));
  const std::int64_t first = row >= 300 ? row - 300 : 0;
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBareWindow(bare.db.handle(), sql, first));
  peak.report(state);
}
BENCHMARK(BM_Bare_Window)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"byBillingId", "place"})
    ->Unit(benchmark::kMillisecond);

// The floor of a window: 600 jobs read by the job table's own index alone, in the middle of the
// log: neighbouring ids, or the ids that the middle window sorted by billing ID shows, which lie
// all over the table.
void BM_Bare_600RowsById(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  std::string ids;
  if (state.range(0)) {
    auto source = sortedSource(f, 1);
    source->numberOfRows();
    for (int row = kJobs / 2 - 300; row < kJobs / 2 + 300; ++row)
      ids += (ids.empty() ? "" : ", ") + std::to_string(*source->jobId(row));
  }
  const std::string sql =
      "SELECT id, " + tableColumns("") + " FROM (" + JobTableDataSource::jobRows() + ") WHERE " +
      (ids.empty() ? "id > ?1 AND id <= ?2" : "id IN (" + ids + ")") + " ORDER BY id;";
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBareWindow(bare.db.handle(), sql, kJobs / 2));
  peak.report(state);
}
BENCHMARK(BM_Bare_600RowsById)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"billingIdWindow"})
    ->Unit(benchmark::kMillisecond);

// How the table read before the ordering: the count, then windows by OFFSET into the sorted
// statement, here at the start and the middle of the list (the back half was read backwards,
// which costs the same at the middle). What a click on a header or on "Logs" cost then is the
// count and the window at the start.
void BM_Bare_CountAllJobs(benchmark::State& state) {
  Bare bare;
  qp::bench::PeakMemory peak;
  for (auto _ : state)
    benchmark::DoNotOptimize(runBare(bare.db.handle(), "select count(*) from job ;"));
  peak.report(state);
}
BENCHMARK(BM_Bare_CountAllJobs)->Unit(benchmark::kMillisecond);

void BM_Bare_WindowByOffset(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  auto source = sortedSource(f, state.range(0));
  const std::int64_t start = state.range(1) ? kJobs / 2 - 300 : 0;
  const std::string sql = source->pageStatement("id, " + tableColumns(""), start, 600);
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBare(bare.db.handle(), sql));
  peak.report(state);
}
BENCHMARK(BM_Bare_WindowByOffset)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"byBillingId", "middle"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A click on a column header or on "Logs": the count and the first screen; and the first
// window in the middle of that list, which lists it (listed at the count already when SQLite
// must sort it).
void BM_NewList(benchmark::State& state) {
  Fixture& f = fixture();
  auto source = windowSource(f);
  const int row = windowRow(state.range(1));
  qp::bench::PeakMemory peak;
  int rows = 0;
  for (auto _ : state) {
    source->sortDescriptorsDidChange(kSorts[state.range(0)]);  // forgets the ordering
    benchmark::DoNotOptimize(rows = source->numberOfRows());
    benchmark::DoNotOptimize(source->objectValue(0, row));
  }
  if (rows != kJobs) state.SkipWithError("wrong count");
  peak.report(state);
}
BENCHMARK(BM_NewList)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"byBillingId", "place"})
    ->Unit(benchmark::kMillisecond);

// Listing a whole sorted log into the temporary ordering, alone.
void BM_Bare_OrderBuild(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  auto source = sortedSource(f, state.range(0));
  const std::string fill = orderingSql(*source);
  qp::bench::PeakMemory peak;
  for (auto _ : state) bare.db.exec(fill.c_str());
  peak.report(state);
}
BENCHMARK(BM_Bare_OrderBuild)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"byBillingId"})
    ->Unit(benchmark::kMillisecond);

FilterClause thisMonth(Fixture& f) {
  SmartListTranslator translator(f.clock, f.zone, f.log);
  return translator.SQLWhereFromSmartList(defaultSmartLists()[1]);
}

void BM_CountThisMonth(benchmark::State& state) {
  Fixture& f = fixture();
  JobTableDataSource source(f.clock, f.zone, f.log);
  source.setDB(f.database);
  source.setTableSearchString(thisMonth(f));
  qp::bench::PeakMemory peak;
  int rows = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rows = source.numberOfRows());
  state.counters["rows"] = rows;
  peak.report(state);
}
BENCHMARK(BM_CountThisMonth)->Unit(benchmark::kMillisecond);

void BM_Bare_CountThisMonth(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  JobTableDataSource source(f.clock, f.zone, f.log);
  source.setTableSearchString(thisMonth(f));
  std::string sql = source.countStatement();
  if (state.range(0)) sql.insert(sql.find("from job ") + 8, " NOT INDEXED");
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBare(bare.db.handle(), sql));
  peak.report(state);
}
BENCHMARK(BM_Bare_CountThisMonth)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"noIndex"})
    ->Unit(benchmark::kMillisecond);

// The summary page of all jobs, as the console builds it.
SummaryMarkup allJobsPage(Fixture& f) {
  Summary summary(
      SummarySettings{f.clock, f.zone, f.log, f.folder / "no-central-folder", "Bench", "bench"});
  summary.setDB(f.database);
  summary.setSQLWhere(FilterClause::allJobs());
  return summary.summaryFor(nullptr);
}

void BM_SummaryOfAllJobs(benchmark::State& state) {
  Fixture& f = fixture();
  qp::bench::PeakMemory peak;
  std::size_t size = 0;
  for (auto _ : state) size = allJobsPage(f).html.size();
  state.counters["html_bytes"] = static_cast<double>(size);
  peak.report(state);
}
BENCHMARK(BM_SummaryOfAllJobs)->Unit(benchmark::kMillisecond);

void BM_Bare_SummaryOfAllJobs(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  Summary statements(SummarySettings{f.clock, f.zone, f.log, f.folder, "", ""});
  statements.setSQLWhere(FilterClause::allJobs());
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runBare(bare.db.handle(), statements.dataStatement()));
    benchmark::DoNotOptimize(runBare(bare.db.handle(), statements.generalStatement()));
  }
  peak.report(state);
}
BENCHMARK(BM_Bare_SummaryOfAllJobs)->Unit(benchmark::kMillisecond);

#ifdef QP_CONSOLE_BENCH_PDF
// Save as PDF of the summary of all jobs: the page built, loaded whole into the web renderer
// and written by it (the baseline is BM_SummaryOfAllJobs, the page alone). The renderer runs in
// processes of its own: their peak is reported beside the bench's. With inParts set, the same
// page counts as too large to print in one piece: it is printed in parts of the console's size
// (1 MB), one hidden renderer after another, and joined, as a larger page would be.
void BM_SummaryPdfOfAllJobs(benchmark::State& state) {
  Fixture& f = fixture();
  const bool inParts = state.range(0) != 0;
  qp::bench::PeakMemory peak;
  const auto file = f.folder / "summary.pdf";
  SummaryPdfRun run;
  std::size_t size = 0;
  for (auto _ : state) {
    SummaryMarkup page = allJobsPage(f);
    size = page.html.size();
    run = writeSummaryPdf(std::move(page), file, inParts);
    if (!run.failure.empty()) state.SkipWithError(run.failure.c_str());
  }
  state.counters["html_bytes"] = static_cast<double>(size);
  state.counters["pdf_bytes"] =
      std::filesystem::exists(file) ? static_cast<double>(std::filesystem::file_size(file)) : 0;
  state.counters["pdf_pages"] = run.pages;
  state.counters["parts"] = run.parts;
  state.counters["renderer_peak_rss_MiB"] = run.rendererPeakMiB;
  peak.report(state);
}
BENCHMARK(BM_SummaryPdfOfAllJobs)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"inParts"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

// The whole log as the Export command writes it: on a thread and a connection of its own,
// reporting progress.
void BM_CsvExportOfAllJobs(benchmark::State& state) {
  Fixture& f = fixture();
  auto source = sortedSource(f, 0);
  std::vector<int> rows(kJobs);
  for (int i = 0; i < kJobs; ++i) rows[static_cast<std::size_t>(i)] = i;
  auto file = f.folder / "export.csv";
  qp::bench::PeakMemory peak;
  qp::bench::CpuUsage cpu;  // the export's own thread included
  std::int64_t reports = 0;
  for (auto _ : state) {
    std::promise<ExportResult> end;
    BackgroundExport running(
        source->exportRequest(rows), f.zone, f.log, file,
        [&reports](std::int64_t, std::int64_t) { return ++reports > 0; },
        [&end](ExportResult result) { end.set_value(result); });
    if (end.get_future().get() != ExportResult::Written) state.SkipWithError("export failed");
  }
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
  state.counters["reports"] =
      static_cast<double>(reports) / static_cast<double>(state.iterations());
  std::filesystem::remove(file);
  peak.report(state);
  cpu.report(state, state.iterations(), std::chrono::milliseconds(100));
}
BENCHMARK(BM_CsvExportOfAllJobs)->Unit(benchmark::kMillisecond);

void BM_Bare_CsvExportOfAllJobs(benchmark::State& state) {
  Fixture& f = fixture();
  Bare bare;
  auto source = sortedSource(f, 0);
  std::string sql = source->pageStatement(tableColumns(""), 0, kJobs);
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBare(bare.db.handle(), sql));
  peak.report(state);
}
BENCHMARK(BM_Bare_CsvExportOfAllJobs)->Unit(benchmark::kMillisecond);

constexpr int kIds = 100000;

// A site's billing-ID list: mixed case and a spread of first letters, so that the list's order
// is neither the order of insertion nor the bytes'.
const std::filesystem::path& idsDatabase() {
  static const std::filesystem::path file = [] {
    std::filesystem::create_directories(benchFolder());
    std::atexit([] { std::filesystem::remove_all(benchFolder()); });
    std::filesystem::path made = benchFolder() / "ids.db";
    db::Connection db(made);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    db::createTablesIfMissing(db.handle());
    db.exec("BEGIN;");
    db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
    for (int i = 0; i < kIds; ++i) {
      const int n = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kIds);
      insert.reset();
      insert.bindText(1, std::string(1, static_cast<char>((n % 2 ? 'a' : 'A') + n % 26)) +
                             "-dept-" + std::to_string(n));
      insert.run();
    }
    db.exec("COMMIT;");
    return made;
  }();
  return file;
}

// Opening the billing-ID view: a new source counts the list, reads the rows of a screen and
// counts the combo box's items.
void BM_BillingIdView(benchmark::State& state) {
  const auto& file = idsDatabase();
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    SQLITENSComboBoxCellDataSource source;
    source.setDB(file);
    const int rows = source.numberOfRows();
    for (int row = 0; row < 40 && row < rows; ++row)
      benchmark::DoNotOptimize(source.objectValue(row));
    if (source.numberOfItems() != kIds) state.SkipWithError("items lost");
  }
  peak.report(state);
}
BENCHMARK(BM_BillingIdView)->Unit(benchmark::kMillisecond);

// The combo box's pop-up at its worst: every item asked for, as a box sized from its items did
// and as the completer's search does.
void BM_BillingIdPopUp(benchmark::State& state) {
  const auto& file = idsDatabase();
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    SQLITENSComboBoxCellDataSource source;
    source.setDB(file);
    for (int item = 0; item < source.numberOfItems(); ++item)
      benchmark::DoNotOptimize(source.itemAt(item));
  }
  peak.report(state);
}
BENCHMARK(BM_BillingIdPopUp)->Unit(benchmark::kMillisecond);

// The statements alone: the list's (arg 0) and the combo box's (arg 1), each stepped to its end.
void BM_Bare_BillingIdList(benchmark::State& state) {
  db::Connection db(idsDatabase());
  const std::string sql =
      state.range(0) == 0
          ? "SELECT txt, id FROM ids WHERE txt LIKE '%' OR txt = '' ORDER BY txt COLLATE NOCASE "
            "ASC, txt ASC;"
          : "SELECT txt FROM ids ORDER BY txt COLLATE NOCASE ASC, txt ASC;";
  qp::bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(runBare(db.handle(), sql));
  peak.report(state);
}
BENCHMARK(BM_Bare_BillingIdList)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"comboBox"})
    ->Unit(benchmark::kMillisecond);

// How an item was read before: one statement that sorts the whole list for each item, here for
// 100 items in the middle (the pop-up asked for all 100,000).
void BM_Bare_BillingIdItemByOffset(benchmark::State& state) {
  db::Connection db(idsDatabase());
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    for (int item = kIds / 2; item < kIds / 2 + 100; ++item)
      benchmark::DoNotOptimize(runBare(db.handle(),
                                       "SELECT txt FROM ids ORDER BY txt COLLATE NOCASE ASC, txt "
                                       "ASC LIMIT " +
                                           std::to_string(item) + ", 1;"));
  }
  state.SetItemsProcessed(state.iterations() * 100);
  peak.report(state);
}
BENCHMARK(BM_Bare_BillingIdItemByOffset)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qp::manager

BENCHMARK_MAIN();
