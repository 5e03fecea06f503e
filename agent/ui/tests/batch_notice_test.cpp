#include "agent/ui/batch_notice.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "agent/ui/hud_window.h"

namespace qp::agent {
namespace {

using namespace std::chrono_literals;
using Phase = HudFade::Phase;

TEST(HudFade, FadesInHoldsFadesOutAndCloses) {
  HudFade fade;
  EXPECT_EQ(fade.open(), 25ms);
  EXPECT_EQ(fade.alpha(), 0.0);

  // Eight ticks of 0.125 reach full alpha; the ninth starts the hold.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(fade.tick(), 25ms) << "tick " << i;
    EXPECT_DOUBLE_EQ(fade.alpha(), 0.125 * i);
  }
  EXPECT_EQ(fade.phase(), Phase::FadingIn);
  EXPECT_EQ(fade.tick(), 3000ms);
  EXPECT_EQ(fade.phase(), Phase::Holding);

  // The end of the hold starts the fade-out at full alpha.
  EXPECT_EQ(fade.tick(), 25ms);
  EXPECT_EQ(fade.phase(), Phase::FadingOut);
  EXPECT_EQ(fade.alpha(), 1.0);

  int outTicks = 0;
  while (fade.tick()) {
    ++outTicks;
    ASSERT_GE(fade.alpha(), 0.0);
    ASSERT_LT(outTicks, 20) << "the fade-out never ends";
  }
  // Ten steps of 0.1 leave a rounding rest above 0, so the alpha reaches 0 on the eleventh tick
  // and the notice closes on the twelfth: about a quarter of a second.
  EXPECT_EQ(outTicks, 11);
  EXPECT_EQ(fade.phase(), Phase::Closed);
  EXPECT_EQ(fade.alpha(), 0.0);
  EXPECT_EQ(fade.tick(), std::nullopt);
}

TEST(BatchNotice, SitsAtTheTopRightAndShowsTheBatch) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect s = screen->geometry();

  QPointer<HUDWindow> notice = showBatchForID("ACME-42", false);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->geometry(), QRect(s.right() + 1 - 235, s.top() + 35, 225, 73));
  EXPECT_EQ(notice->windowTitle(), "quirePad");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->windowOpacity(), 0.0);
  EXPECT_FALSE(notice->focusPolicy() & Qt::TabFocus);

  auto* label = notice->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Batch: ACME-42");
  EXPECT_EQ(label->geometry(), QRect(10, 38, 205, 25));
  notice->close();
}

TEST(BatchNotice, LongIdsKeepTheSizeAndPinsAreNeverShown) {
  QPointer<HUDWindow> longId = showBatchForID(QString(300, 'X'), false);
  auto* label = longId->findChild<QLabel*>();
  EXPECT_EQ(longId->size(), QSize(225, 73));
  EXPECT_EQ(label->width(), 205);
  longId->close();

  QPointer<HUDWindow> pin = showBatchForID("4711", true);
  const QString text = pin->findChild<QLabel*>()->text();
  EXPECT_FALSE(text.contains("4711"));
  EXPECT_TRUE(text.startsWith("Batch: "));
  pin->close();
}

TEST(BatchNotice, TwoNoticesRunTheirOwnSequencesAndDeleteThemselves) {
  QPointer<HUDWindow> first = showBatchForID("A", false);
  QPointer<HUDWindow> second = showBatchForID("B", false);
  ASSERT_NE(first.data(), second.data());
  EXPECT_EQ(first->geometry(), second->geometry());

  // In, 3 s of hold, out: each closes and deletes itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull() && second.isNull(); }, 20000));
}

}  // namespace
}  // namespace qp::agent
