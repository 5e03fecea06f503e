#include "agent/filter/peer_policy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "testing/temp_folder.h"

namespace qp::filter {
namespace {

TEST(PeerPolicyTest, PrintFilterUserComesFromTheUserDirective) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "lp"},
      {"# User daemon\nSystemGroup lpadmin\n", "lp"},  // a comment names nobody
      {"User cupsys\n", "cupsys"},
      {"  user\tprintd  \r\nLogLevel warn\n", "printd"},  // blanks, case and CR LF
      {"User first\nUser second", "second"},              // the last one counts
      {"User\n", "lp"},                                   // no value
      {"UserAgent x\nUsers y\n", "lp"},                   // other directives
  };
  for (const auto& [text, user] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(printFilterUser(text), user);
  }
}

TEST(PeerPolicyTest, RootOwnAndFilterUserAreAllowedAndNobodyElse) {
  qp::testing::TempFolder folder;
  const auto conf = folder.path() / "cups-files.conf";
  std::ofstream(conf) << "User root\n";
  const AllowedPeers fromFile = loadAllowedPeers(conf, 1234);
  EXPECT_TRUE(isAllowedPeer(0, fromFile));
  EXPECT_TRUE(isAllowedPeer(1234, fromFile));
  EXPECT_FALSE(isAllowedPeer(1235, fromFile));

  // Without the file the print system runs its filters as "lp".
  const auto lp = userId("lp");
  ASSERT_TRUE(lp) << "this system has no lp user";
  const AllowedPeers byDefault = loadAllowedPeers(folder.path() / "missing.conf", 1234);
  EXPECT_TRUE(isAllowedPeer(*lp, byDefault));
  EXPECT_FALSE(isAllowedPeer(*lp + 1, byDefault));

  // A user the system does not know lets nobody more in.
  std::ofstream(conf) << "User no-such-user-here\n";
  EXPECT_EQ(loadAllowedPeers(conf, 1234).uids, (std::vector<uid_t>{0, 1234}));
}

TEST(PeerPolicyTest, PeerCredentialsAreTheConnectingProcessOrNothing) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const auto peer = peerCredentials(pair[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->pid, ::getpid());
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(peerCredentials(-1));  // a connection the socket no longer has
  EXPECT_FALSE(peerCredentials(pair[0]));
}

}  // namespace
}  // namespace qp::filter
