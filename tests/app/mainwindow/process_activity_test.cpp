// The process activity on a private bus with recording login and screen saver stand-ins.
#include <gtest/gtest.h>

#include "app/shell/process_activity.h"
#include "player/wait_for.h"
#include "run_fakes.h"

namespace vantorel::app {
namespace {

using testing::waitFor;
using Display = ProcessActivity::Display;

// Joins the private bus, the fake services and a client connection. The bus is declared first so
// that it is destroyed last, after the services. The client starts as a named placeholder because
// QDBusConnection has no default constructor.
struct Bus {
  testing::PrivateBus bus;
  testing::FakeLogin login;
  testing::FakeScreenSaver saver;
  QDBusConnection client{QStringLiteral("none")};

  // Services and client use separate connections, so calls really cross the bus. Without services
  // the bus runs but nobody answers.
  explicit Bus(bool withServices = true) {
    EXPECT_TRUE(bus.ok()) << "dbus-daemon did not start";
    if (withServices) {
      QDBusConnection services = bus.connect("services");
      EXPECT_TRUE(login.registerOn(services));
      EXPECT_TRUE(saver.registerOn(services));
    }
    client = bus.connect("client");
  }
  // Releases arrive over the bus some time after the call that caused them, so both counts are
  // polled.
  bool released() {
    return waitFor([this] { return login.held() == 0 && saver.active.empty(); });
  }
};

TEST(ProcessActivity, AnActivityHoldsSleepAndDisplayUntilItsEnd) {
  Bus b;
  ProcessActivity activity(b.client, b.client);
  const auto run = activity.begin("Vantorel video processing", Display::keepAwake);
  const auto resume = activity.begin("Vantorel AI processing resume", Display::mayBlank);
  EXPECT_NE(run, resume);
  // keepAwake takes a login lock and a screen saver cookie, mayBlank only a login lock: two and
  // one.
  ASSERT_TRUE(waitFor([&] { return b.login.held() == 2 && b.saver.active.size() == 1; }));
  ASSERT_EQ(b.login.calls.size(), 2);
  EXPECT_EQ(b.login.calls[1].why, "Vantorel AI processing resume");
  EXPECT_EQ(b.saver.reasons, QStringList{"Vantorel: Vantorel video processing"});
  EXPECT_EQ(activity.activeCount(), 2u);

  activity.end(run);
  ASSERT_TRUE(waitFor([&] { return b.login.held() == 1 && b.saver.active.empty(); }));
  activity.end(run);  // twice: nothing more
  // A token that was not handed out must be ignored.
  activity.end(12345);
  EXPECT_EQ(b.login.held(), 1);
  activity.end(resume);
  EXPECT_TRUE(b.released());
  EXPECT_EQ(activity.activeCount(), 0u);
}

TEST(ProcessActivity, AnActivityEndedBeforeItsLocksArriveLetsThemGoOnArrival) {
  Bus b;
  ProcessActivity activity(b.client, b.client);
  activity.end(activity.begin("Vantorel video processing", Display::keepAwake));
  EXPECT_EQ(activity.activeCount(), 0u);
  // Waits until both services have been asked; before that, nothing held would prove nothing.
  ASSERT_TRUE(waitFor([&] { return b.login.calls.size() == 1 && b.saver.reasons.size() == 1; }));
  EXPECT_TRUE(b.released());
}

TEST(ProcessActivity, WithoutTheServicesOrTheBusesAnActivityHoldsNothing) {
  Bus b(false);
  {
    ProcessActivity activity(b.client, b.client);
    const auto token = activity.begin("Vantorel video processing", Display::keepAwake);
    EXPECT_EQ(activity.activeCount(), 1u);
    // The condition is never met, so this spends the whole timeout letting error replies come in.
    waitFor([] { return false; }, 200);
    activity.end(token);
    EXPECT_EQ(activity.activeCount(), 0u);
  }
  ProcessActivity detached(QDBusConnection(QStringLiteral("not-connected")), QDBusConnection(QStringLiteral("x")));
  detached.end(detached.begin("Vantorel video processing", Display::keepAwake));
  EXPECT_EQ(detached.activeCount(), 0u);
}

TEST(ProcessActivity, GoingAwayReleasesWhatIsStillHeld) {
  Bus b;
  {
    ProcessActivity activity(b.client, b.client);
    activity.begin("Vantorel video processing", Display::keepAwake);
    // Both locks must be held before the scope ends, or the destructor would have nothing to
    // release.
    ASSERT_TRUE(waitFor([&] { return b.login.held() == 1 && b.saver.active.size() == 1; }));
  }
  EXPECT_TRUE(b.released()) << b.login.held() << " " << b.saver.active.size();
}

}  // namespace
}  // namespace vantorel::app
