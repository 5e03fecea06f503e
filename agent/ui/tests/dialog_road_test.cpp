// The billing-ID dialog on the agent's whole road: a job sent through the real filter socket opens
// the dialog, the user's ID authorises it, and once the print system has finished the job it is
// one row of the user's job log carrying that ID.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <future>

#include "agent/app/controller_filter_jobs.h"
#include "agent/app/tests/filter_client.h"
#include "agent/archive/tests/archive_writer.h"
#include "agent/core/dispatch_scheduler.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/store_agent_preferences.h"
#include "agent/filter/filter_server.h"
#include "agent/ui/qt_dialogs.h"
#include "common/database/connection.h"
#include "common/paths.h"
#include "common/preferences/preferences_store.h"
#include "common/qt/qt_main_queue_driver.h"
#include "dispatch/main_queue.h"

namespace qp::agent {
namespace {

// The print system lists every job as completed.
class CompletingCups final : public CupsClient {
 public:
  // The number 42 matches the cups_job_id in the archive the test sends, so the job the agent
  // looks up is found here and counts as finished.
  std::optional<std::vector<CupsJob>> jobs(const std::string&) override {
    return std::vector<CupsJob>{{42, static_cast<int>(CupsJobState::Completed)}};
  }
  bool cancelJob(const std::string&, std::int32_t) override { return true; }
};

struct NoNotifications final : Notifications {
  void post(const std::string&) override {}
};

struct NoLog final : SystemLog {
  void log(Level, std::string_view) override {}
};

// Runs a blocking filter exchange on another thread while the event loop goes on here.
template <typename F>
auto whileLooping(F&& exchange) {
  // std::launch::async forces a real thread. A deferred task would not start until get(), so
  // wait_for would not report ready and the wait below would run out its ten seconds.
  auto result = std::async(std::launch::async, std::forward<F>(exchange));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      10000));
  return result.get();
}

QDialog* openDialog() {
  // A closed dialog can stay among the top-level widgets until it is deleted, so the name alone is
  // not enough: the search also asks for visibility.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget);
        dialog && dialog->objectName() == "billingIdDialog" && dialog->isVisible())
      return dialog;
  return nullptr;
}

TEST(DialogRoad, AnIdTypedInTheDialogEndsUpInTheJobLog) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qp-road-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, which is why the pattern is a
  // mutable string.
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  // The XDG variables are set before this call, so a path derived from them lies in the temporary
  // folder that the test removes at its end.
  const std::filesystem::path database = Paths::system().userDatabase();

  QtMainQueueDriver driver;
  driver.install();
  PreferencesStore store(std::string(kAgentDomain), Paths(folder / "root"));
  StoreAgentPreferences preferences(store);
  QtBillingIdDialogs dialogs(database);
  QtBatchNotice notice(preferences);
  NoNotifications notifications;
  SystemClock clock;
  NoLog log;
  auto core = std::make_shared<quirePadController>(
      AgentPorts{preferences, dialogs, notice, notifications, clock, log,
                 std::make_shared<CompletingCups>(), std::make_shared<DispatchScheduler>()},
      database);
  ControllerFilterJobs jobs(*core);
  auto server = filter::FilterServer::make(jobs, dispatch::mainQueue(), log);
  const std::string socketPath = (folder / "agent.sock").string();
  ASSERT_TRUE(server->listen(socketPath));

  testing::FilterClient filter(socketPath);
  ASSERT_TRUE(filter.connected());
  const auto archive = archive::testing::ArchiveWriter::job(
      {{"app_name", "Writer"}, {"document_name", "report.pdf"}, {"device_name", "Office"}},
      {{"cups_job_id", 42}, {"page_count", 3}, {"copy_count", 1}});
  // Sends one query and reads its reply. A missing reply becomes "none", which fails the
  // comparison instead of reading an empty optional.
  auto status = [&] {
    return whileLooping([&] {
      filter.sendLine("jobStatus 42 Office");
      return filter.readLine().value_or("none");
    });
  };
  // The byte count goes ahead on its own line, and the archive follows as raw bytes.
  ASSERT_TRUE(filter.sendLine("addJob " + std::to_string(archive.size())));
  ASSERT_TRUE(filter.send(archive));

  ASSERT_TRUE(QTest::qWaitFor([] { return openDialog() != nullptr; }, 10000));
  QDialog* dialog = openDialog();
  EXPECT_EQ(dialog->windowTitle(), "report.pdf - quirePad");
  // The answers follow the job through its life: "0" while the dialog waits, "1" once the ID is
  // accepted and "-1" after the job is gone.
  EXPECT_EQ(status(), "0\r\n");

  dialog->findChild<QComboBox*>()->setEditText("ACME-42");
  for (auto* button : dialog->findChildren<QPushButton*>())
    if (button->text() == "Print") button->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(status(), "1\r\n");

  whileLooping([&] { return filter.sendLine("printedJob 42 Office"); });
  // The log is read through a connection of the test's own, so a row shows up here once the write
  // has been committed.
  db::Connection log_db(database);
  auto loggedIds = [&] {
    // If the table cannot be read yet, step() gives Error and the list stays empty, so the polling
    // below simply tries again. The statement is finalised at each return, which leaves no read
    // open between polls.
    db::Statement rows(log_db, "SELECT billing_id, cups_job_id, device_name FROM job;");
    std::vector<std::string> found;
    while (rows.step() == db::Statement::Step::Row)
      found.push_back(rows.columnText(0) + "|" + rows.columnText(1) + "|" + rows.columnText(2));
    return found;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loggedIds().empty(); }, 10000));
  EXPECT_EQ(loggedIds(), std::vector<std::string>{"ACME-42|42|Office"});
  // The row and the removal of the job are waited for separately, since seeing the row does not
  // prove that the controller has let the job go.
  ASSERT_TRUE(QTest::qWaitFor([&] { return core->jobCount() == 0; }, 10000));
  // "printedJob" ends the filter's connection; a new one finds the job gone.
  testing::FilterClient later(socketPath);
  EXPECT_EQ(whileLooping([&] {
              later.sendLine("jobStatus 42 Office");
              return later.readLine().value_or("none");
            }),
            "-1\r\n");

  // Teardown runs against the order of construction: the server was built on `jobs`, and `jobs` on
  // the core, so the server goes first.
  server->close();
  server.reset();
  core.reset();
  // No event loop is running any more, so objects handed to deleteLater are deleted by hand here,
  // before the folder with the database disappears.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qp::agent
