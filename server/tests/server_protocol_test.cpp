// The server program driven over plain loopback sockets: what each request line gets back and
// what ends up in the central database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/database/connection.h"
#include "server/tests/server_process.h"
#include "testing/raw_connection.h"

namespace qp::testing {
namespace {

using namespace std::chrono_literals;

class ServerProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.waitForPort();
    ASSERT_NE(port_, 0) << server_.standardError();
  }

  RawConnection connect() {
    RawConnection connection = RawConnection::connectTo(port_);
    EXPECT_TRUE(connection.isOpen());
    return connection;
  }

  // The value of `expression` over the newest job row, "NULL" for null, "" without a row.
  std::string newestJob(const std::string& expression) {
    db::Connection db(server_.database());
    db::Statement select(db, "SELECT " + expression + " FROM job ORDER BY id DESC LIMIT 1;");
    if (select.step() != db::Statement::Step::Row) return "";
    return select.isNull(0) ? "NULL" : select.columnText(0);
  }

  std::int64_t jobCount() {
    db::Connection db(server_.database());
    db::Statement count(db, "SELECT count(*) FROM job;");
    return count.step() == db::Statement::Step::Row ? count.columnInt(0) : -1;
  }

  void exec(const char* sql) {
    db::Connection db(server_.database());
    std::string error;
    ASSERT_TRUE(db.exec(sql, &error)) << error;
  }

  ServerProcess server_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerProtocol, AnswersEachLineAndStoresWhatARecordCarries) {
  const struct {
    std::string_view line, reply;
    // SQL expressions over the stored row and their values; empty when nothing is stored.
    std::vector<std::pair<std::string, std::string>> stored;
  } cases[] = {
      {"PUT_JOB page_count=1\n", "huh?\n", {}},
      {"put_job\n", "Okay\n", {}},
      {"put_job   \t\n", "Okay\n", {}},
      {"put_job x\n", "Error\n", {}},
      {"put_job page_count=2,foo=1\n", "Error\n", {}},
      {"put_job id=99\n", "Error\n", {}},
      {"put_job page_count=3,foo,colour=a=b\n",
       "Okay\n",
       {{"page_count", "3"}, {"typeof(page_count)", "integer"}, {"colour", "NULL"}}},
      {"put_job page_size_width=595.0,duplex=\n",
       "Okay\n",
       {{"typeof(page_size_width)", "real"}, {"duplex", ""}, {"typeof(duplex)", "text"}}},
      {"put_job billing_id=a&#44;b&#61;c\n", "Okay\n", {{"billing_id", "a,b=c"}}},
      {"put_job billing_id=trailing   \n", "Okay\n", {{"billing_id", "trailing"}}},
      {"put_job document_name=x\r\n", "Okay\n", {{"document_name", "x"}}},
      {"put_job job_time_stamp=2015-03-01 10:00:00 +0100\n",
       "Okay\n",
       {{"job_time_stamp", "2015-03-01 09:00:00 +0000"}}},
      {"put_job job_time_stamp=last tuesday\n", "Okay\n", {{"job_time_stamp", "last tuesday"}}},
      // Years far beyond the nanosecond clock's range keep their date; one the stored form
      // cannot write once in UTC is stored as sent.
      {"put_job job_time_stamp=2300-01-01 00:00:00 +0000\n",
       "Okay\n",
       {{"job_time_stamp", "2300-01-01 00:00:00 +0000"}}},
      {"put_job job_time_stamp=1500-06-01 12:00:00 +0100\n",
       "Okay\n",
       {{"job_time_stamp", "1500-06-01 11:00:00 +0000"}}},
      {"put_job job_time_stamp=9999-12-31 23:30:00 -0100\n",
       "Okay\n",
       {{"job_time_stamp", "9999-12-31 23:30:00 -0100"}}},
      {"put_job MEDIA=A4,Media=Letter\n", "Okay\n", {{"media", "A4"}}},
      {"put_job app_name=x'); DROP TABLE job;--\n",
       "Okay\n",
       {{"app_name", "x'); DROP TABLE job;--"}}},
      {"helo\n", "quirePad Server\nProtocol: 1.01\n", {}},
      {"HELO\n", "quirePad Server\nProtocol: 1.01\n", {}},
      {"\n", "huh?\n", {}},
      {"bonjour\n", "huh?\n", {}},
  };
  RawConnection connection = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = newestJob("id");
    ASSERT_TRUE(connection.send(c.line));
    const int lines = static_cast<int>(std::count(c.reply.begin(), c.reply.end(), '\n'));
    EXPECT_EQ(connection.readLines(lines), c.reply);
    if (c.stored.empty()) {
      EXPECT_EQ(newestJob("id"), before) << "nothing may be stored";
    } else {
      EXPECT_NE(newestJob("id"), before);
      for (const auto& [expression, value] : c.stored) EXPECT_EQ(newestJob(expression), value);
    }
  }
}

TEST_F(ServerProtocol, ServesTheIdListAndItsChangeTime) {
  RawConnection connection = connect();
  ASSERT_TRUE(connection.send("get_ids\n"));
  EXPECT_EQ(connection.readLines(), "\n");  // an empty list

  exec("INSERT INTO ids (txt) VALUES ('abc'), ('a,b=c'), (''), ('Zed');");
  ASSERT_TRUE(connection.send("Get_Ids\n"));
  EXPECT_EQ(connection.readLines(), "Zed,a&#44;b&#61;c,abc\n");  // byte order, empty one left out

  std::string stamp;
  {
    db::Connection db(server_.database());
    db::Statement select(db, "SELECT ids_changed_time_stamp FROM ids_timestamp;");
    ASSERT_EQ(select.step(), db::Statement::Step::Row);
    stamp = select.columnText(0);
  }
  ASSERT_TRUE(connection.send("get_ids_timestamp\n"));
  EXPECT_EQ(connection.readLines(), stamp + "\n");

  exec("DELETE FROM ids_timestamp;");
  ASSERT_TRUE(connection.send("GET_IDS_TIMESTAMP\n"));
  EXPECT_EQ(connection.readLines(), "00:00:00 16/07/1981 +0000\n");
}

// The console may hold the database locked. An agent must then not get an empty list (it would
// drop its own) but no answer at all; a job gets "Error" and stays with the agent.
TEST_F(ServerProtocol, ALockedDatabaseGivesNoListAndRefusesJobs) {
  exec("INSERT INTO ids (txt) VALUES ('kept');");
  {
    db::Connection console(server_.database());
    ASSERT_TRUE(console.exec("BEGIN EXCLUSIVE;"));
    RawConnection connection = connect();
    ASSERT_TRUE(connection.send("put_job page_count=1\n"));
    EXPECT_EQ(connection.readLines(1, 10s), "Error\n");
    ASSERT_TRUE(connection.send("get_ids\n"));
    EXPECT_TRUE(connection.waitClosed(10s));
    EXPECT_EQ(connection.leftover(), "");
    ASSERT_TRUE(console.exec("ROLLBACK;"));
  }
  RawConnection connection = connect();
  ASSERT_TRUE(connection.send("get_ids\n"));
  EXPECT_EQ(connection.readLines(), "kept\n");
  EXPECT_EQ(jobCount(), 0);
}

// The "Okay" for a stored row can be lost (the server stopped, or a reply came after the agent had
// given up); the agent then sends the row again in its next session.
TEST_F(ServerProtocol, ARowSentAgainIsAcknowledgedAndStoredOnce) {
  const std::string row =
      "cups_job_id=12,page_count=3,copy_count=1,page_size_height=842.0,page_size_width=595.0,"
      "colour=0,job_time_stamp=2015-03-01 10:00:00 +0100,duplex=1,device_uri=ipp://p/ipp,"
      "media=A4,media_type=,device_name=Office,document_name=Report,login_name=alice,"
      "host_name=desk-7,app_name=Writer,billing_id=project&#44;42";
  for (int session = 0; session < 2; ++session) {
    RawConnection connection = connect();
    ASSERT_TRUE(connection.send("put_job " + row + "\n"));
    EXPECT_EQ(connection.readLines(), "Okay\n");
  }
  EXPECT_EQ(jobCount(), 1);
  RawConnection connection = connect();
  ASSERT_TRUE(connection.send("put_job " + row.substr(0, row.find("copy_count=1")) +
                              "copy_count=2" + row.substr(row.find(",page_size_height")) + "\n"));
  EXPECT_EQ(connection.readLines(), "Okay\n");
  EXPECT_EQ(jobCount(), 2);
  EXPECT_EQ(newestJob("copy_count"), "2");
}

// Uploads that wait together (here behind the console's lock) are stored in one commit; each
// session still gets the answer for its own row.
TEST_F(ServerProtocol, UploadsThatWaitTogetherAreEachAnsweredForTheirOwnRow) {
  std::vector<RawConnection> agents;
  {
    db::Connection console(server_.database());
    ASSERT_TRUE(console.exec("BEGIN EXCLUSIVE;"));
    for (int agent = 0; agent < 20; ++agent) {
      agents.push_back(connect());
      const std::string row = agent == 7 ? "page_count=2,foo=1"
                                         : "cups_job_id=" + std::to_string(agent) + ",page_count=1";
      ASSERT_TRUE(agents.back().send("put_job " + row + "\n"));
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(console.exec("ROLLBACK;"));
  }
  for (int agent = 0; agent < 20; ++agent) {
    SCOPED_TRACE(agent);
    EXPECT_EQ(agents[agent].readLines(1, 10s), agent == 7 ? "Error\n" : "Okay\n");
  }
  EXPECT_EQ(jobCount(), 19);
}

TEST_F(ServerProtocol, ByeInAnyCaseClosesWithoutReply) {
  for (const char* bye : {"bye\n", "BYE\n", " Bye \r\n"}) {
    RawConnection connection = connect();
    ASSERT_TRUE(connection.send(bye));
    EXPECT_TRUE(connection.waitClosed(5s)) << bye;
    EXPECT_EQ(connection.leftover(), "");
  }
}

// A line that is not UTF-8 gets no reply, yet the connection goes on being read: the next line
// is answered and silence still ends in the line time-out.
TEST_F(ServerProtocol, ALineThatIsNotTextIsIgnoredAndReadingGoesOn) {
  RawConnection connection = connect();
  ASSERT_TRUE(connection.send("\xFF\xFE put_job page_count=1\n"));
  ASSERT_TRUE(connection.send("\xC0\xAF\n"));
  ASSERT_TRUE(connection.send("helo\n"));
  EXPECT_EQ(connection.readLines(2), "quirePad Server\nProtocol: 1.01\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.waitClosed(25s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
  EXPECT_EQ(jobCount(), 0);
}

// Agents send lines of a few hundred bytes; a peer that never ends its line is cut off rather
// than allowed to fill the server's memory.
TEST_F(ServerProtocol, ALineLongerThanAMebibyteClosesTheConnection) {
  RawConnection connection = connect();
  connection.send("put_job document_name=" + std::string(1 << 20, 'x'));
  EXPECT_TRUE(connection.waitClosed(10s));
  EXPECT_EQ(jobCount(), 0);
  RawConnection next = connect();
  ASSERT_TRUE(next.send("helo\n"));
  EXPECT_EQ(next.readLines(2), "quirePad Server\nProtocol: 1.01\n");
}

TEST_F(ServerProtocol, ASilentClientIsDroppedAfterTheLineTimeout) {
  RawConnection connection = connect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.waitClosed(25s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
}

// A client that sends its requests and then shuts down its sending side gets the same replies as
// one that goes on, then the close: the server writes what it owes before it closes, also when
// the database answers after the end of the stream has come.
TEST_F(ServerProtocol, AClientThatStopsSendingGetsItsRepliesThenTheClose) {
  exec("INSERT INTO ids (txt) VALUES ('abc'), ('Zed');");
  const struct {
    std::string request;
    int replies;
  } cases[] = {
      {"get_ids_timestamp\n", 1},
      {"get_ids\n", 1},
      {"put_job page_count=1\n", 1},
      {"helo\n", 2},
      {"helo\nget_ids\nput_job page_count=2\nget_ids_timestamp\n", 5},
      {"get_ids\nput_job page_count=3,document_name=cut sh", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection reference = connect();
    ASSERT_TRUE(reference.send(c.request));
    const std::optional<std::string> expected = reference.readLines(c.replies);
    ASSERT_TRUE(expected);
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      RawConnection connection = connect();
      ASSERT_TRUE(connection.send(c.request));
      connection.shutdownWrite();
      EXPECT_EQ(connection.readLines(c.replies), expected);
      EXPECT_TRUE(connection.waitClosed(5s));
      EXPECT_EQ(connection.leftover(), "");
    }
  }
}

// The shared connection stays open while any agent is connected and closes after the last.
TEST_F(ServerProtocol, ClosesTheDatabaseAfterTheLastAgent) {
  RawConnection first = connect();
  RawConnection second = connect();
  for (RawConnection* c : {&first, &second}) {
    ASSERT_TRUE(c->send("get_ids\n"));
    ASSERT_TRUE(c->readLines());
  }
  EXPECT_TRUE(server_.hasOpen(server_.database()));
  first.close();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server_.hasOpen(server_.database()));
  second.close();
  EXPECT_TRUE(eventually([&] { return !server_.hasOpen(server_.database()); }));

  RawConnection again = connect();
  ASSERT_TRUE(again.send("put_job page_count=7\n"));
  EXPECT_EQ(again.readLines(), "Okay\n");
  EXPECT_TRUE(server_.hasOpen(server_.database()));
}

}  // namespace
}  // namespace qp::testing
