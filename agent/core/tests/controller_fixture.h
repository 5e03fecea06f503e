// A controller wired to fakes, over a user database in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/core/quire_pad_controller.h"
#include "agent/core/tests/fakes.h"
#include "common/database/connection.h"

namespace qp::agent::fakes {

// Gives each test a controller built from fakes and a core.db under its own temporary folder.
// SetUp() wires them together; a test then sets the fakes, feeds jobs in with job(), moves
// scheduler_ by hand and reads the outcome through status(), rows() or what the fakes recorded.
// One ManualScheduler is both clock and task queue, so no time passes and no posted task runs
// until the test asks for it.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qp_agent_core_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a folder left by a run that died could hold old rows.
    std::filesystem::remove_all(folder_);
    database_ = folder_ / "share" / "quirePad" / "core.db";
    // scheduler_ goes in twice, as the clock and as the task queue, so advance() moves both
    // together.
    controller_ = std::make_unique<quirePadController>(
        AgentPorts{prefs_, dialogs_, notice_, notifications_, *scheduler_, log_, cups_, scheduler_},
        database_);
  }
  void TearDown() override {
    controller_.reset();
    // A task left waiting may hold the scheduler itself (as the real one's tasks do until they
    // run): dropping them lets the fakes go.
    scheduler_->dropPending();
    std::filesystem::remove_all(folder_);
  }

  // A job as the filter sends it.
  static JobDictionary job(std::int32_t id, const std::string& printer = "Office",
                           std::optional<std::string> app = "Word") {
    JobDictionary d{
        {"cups_job_id", id},
        {"device_name", printer},
        {"document_name", "Report"},
        {"page_count", 3},
        {"copy_count", 2},
        {"colour", 1},
        {"duplex", 0},
        {"media", "A4"},
        {"media_type", "Plain"},
        {"page_size_height", 842.0},
        {"page_size_width", 595.5},
        {"login_name", "ann"},
        {"host_name", "ws1"},
        {"device_uri", "ipp://printer/office"},
        {"job_time_stamp",
         JobValue::Date(std::chrono::sys_days{std::chrono::year{2026} / 2 / 3} +
                        std::chrono::hours{4} + std::chrono::minutes{5} + std::chrono::seconds{6})},
    };
    // With app null the key is absent altogether, which is not the same as an empty name.
    if (app) d["app_name"] = *app;
    return d;
  }

  int status(std::int32_t id, const std::string& printer = "Office") {
    return controller_->jobStatus(id, printer);
  }

  // Counts through a connection of its own, and gives -1 when the query yields no row, so that
  // can't pass for an empty table.
  std::int64_t rows(const std::string& where = "1") {
    db::Connection db(database_);
    db::Statement q(db, "SELECT count(*) FROM job WHERE " + where + ";");
    return q.step() == db::Statement::Step::Row ? q.columnInt(0) : -1;
  }

  std::filesystem::path folder_;
  std::filesystem::path database_;
  FakePreferences prefs_;
  FakeDialogs dialogs_;
  FakeNotice notice_;
  FakeNotifications notifications_;
  FakeLog log_;
  std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
  // Must follow scheduler_, because its initializer dereferences it.
  std::shared_ptr<FakeCups> cups_ = std::make_shared<FakeCups>(*scheduler_);
  // Declared last so that it is destroyed before the fakes it refers to.
  std::unique_ptr<quirePadController> controller_;
};

inline CupsJob cupsJob(std::int32_t id, CupsJobState state) {
  return CupsJob{id, static_cast<int>(state)};
}

}  // namespace qp::agent::fakes
