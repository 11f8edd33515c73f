/*
 * Runs cadencers on the Qt message driver under a real event loop and checks when they step, stop,
 * report exceptions and let go of the driver. The driver is shared through NuvMessageDriver() and
 * goes away with its application, so a fresh QCoreApplication for each test also means a fresh
 * start without a driver. A test installs the driver or lets a cadencer do it, sets OnProgress,
 * hands over the scene, and then turns the loop with exec() or RunUntil until enough steps were
 * counted. Nothing steps while the loop is not running.
 */
#include <Nuv/NuvQtCadencer.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <vector>

#include <Nuv/NuvScene.h>

using namespace nuv;

namespace {

// A QCoreApplication per test (no display needed); generous wall-time limits only guard
// against a hang.
class QtCadencerTest : public ::testing::Test {
protected:
  // QCoreApplication keeps references to argc and argv, so these members must outlive it. They are
  // declared before it, hence built first and destroyed last; the scene, declared after it, goes
  // before it.
  int argc = 1;
  char name[16] = "QtCadencerTest";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
  TNuvScene scene{nullptr};
  int sceneSteps = 0;

  void SetUp() override {
    scene.Objects()->OnProgress = [this](TObject*, double, double) { ++sceneSteps; };
  }
  // Runs the loop until `done` holds or 20 s have passed; true when `done` holds.
  bool RunUntil(const std::function<bool()>& done) {
    // The condition is tested before each batch of events and once more at the end, so one met by
    // the last batch still counts. It is called many times and should change nothing.
    QElapsedTimer wall;
    wall.start();
    while (!done() && wall.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
  }
};

TEST_F(QtCadencerTest, NewCadencerWithSceneStepsByItself) {
  ASSERT_EQ(NuvMessageDriver(), nullptr);
  TNuvCadencer c(nullptr);  // installs the Qt driver itself
  EXPECT_NE(dynamic_cast<TNuvQtMessageDriver*>(NuvMessageDriver()), nullptr);
  // Installing again hands back the driver already there.
  EXPECT_EQ(InstallQtCadencerDriver(), NuvMessageDriver());
  std::vector<double> times;
  c.OnProgress = [&](TObject*, double deltaTime, double newTime) {
    EXPECT_GE(deltaTime, 0.0);
    times.push_back(newTime);
    if (times.size() == 20) app->quit();
  };
  c.SetScene(&scene);
  // The application is the timer's context object, so the call is dropped once the application is
  // gone.
  QTimer::singleShot(20000, app.get(), [&] { app->quit(); });  // hang guard
  app->exec();
  ASSERT_GE(times.size(), 20u);
  EXPECT_GE(sceneSteps, 1);
  // Equal times are allowed, as two steps may fall within one reading of the clock.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
}

TEST_F(QtCadencerTest, IdleModeStepsRepeatedly) {
  InstallQtCadencerDriver();
  TNuvCadencer c(nullptr);
  c.SetMode(cmApplicationIdle);
  int events = 0;
  c.OnProgress = [&](TObject*, double, double) { ++events; };
  c.SetScene(&scene);
  EXPECT_TRUE(RunUntil([&] { return events >= 20; }));
  c.SetMode(cmManual);
  const int stopped = events;
  // Two rounds of events, so that an idle step still on its way at the switch would show in the
  // count.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(events, stopped);
}

TEST_F(QtCadencerTest, TimeIsContinuousAcrossDisableEnable) {
  InstallQtCadencerDriver();
  TNuvCadencer c(nullptr);
  std::vector<std::pair<double, double>> steps;  // deltaTime, newTime
  c.OnProgress = [&](TObject*, double deltaTime, double newTime) {
    if (!c.Enabled()) return;
    steps.emplace_back(deltaTime, newTime);
    if (steps.size() == 5) c.SetEnabled(false);  // right after a step
  };
  c.SetScene(&scene);
  ASSERT_TRUE(RunUntil([&] { return steps.size() >= 5; }));
  // Disabled for at least a second of wall time, then on again.
  QElapsedTimer paused;
  paused.start();
  RunUntil([&] { return paused.elapsed() >= 1000 || steps.size() > 5; });
  // The pause as it really was, which may be longer than the second asked for. A cadencer that
  // counted it would report a first delta of 1 s or more, over the limit of half the pause, 0.5 s.
  const double pauseSeconds = static_cast<double>(paused.elapsed()) / 1000.0;
  EXPECT_EQ(steps.size(), 5u);  // nothing while disabled
  c.SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return steps.size() >= 8; }));
  // The step after enabling continues from the last one: the pause is not counted.
  EXPECT_LT(steps[5].first, pauseSeconds / 2);
  // The new time must be exactly the last time before the pause plus this delta.
  EXPECT_EQ(steps[5].second, steps[4].second + steps[5].first);
}

TEST_F(QtCadencerTest, StepExceptionIsReportedAndDisablesTheCadencer) {
  TNuvQtMessageDriver* driver = InstallQtCadencerDriver();
  std::vector<QString> reports;
  driver->OnException = [&](const QString& message) { reports.push_back(message); };
  TNuvCadencer failing(nullptr), healthy(nullptr);
  failing.OnProgress = [](TObject*, double, double) { throw Exception("step failed"); };
  int healthySteps = 0;
  healthy.OnProgress = [&](TObject*, double, double) { ++healthySteps; };
  failing.SetScene(&scene);
  healthy.SetScene(&scene);
  // Waiting for ten steps of the healthy cadencer shows that the failure leaves the other one
  // running, and gives the failing one the chance to throw again; the single report shows it did
  // not.
  EXPECT_TRUE(RunUntil([&] { return healthySteps >= 10; }));
  EXPECT_FALSE(failing.Enabled());
  EXPECT_EQ(reports, (std::vector<QString>{QStringLiteral("step failed")}));
}

TEST_F(QtCadencerTest, IdleStepExceptionIsReportedAndIdlingGoesOn) {
  TNuvQtMessageDriver* driver = InstallQtCadencerDriver();
  std::vector<QString> reports;
  driver->OnException = [&](const QString& message) { reports.push_back(message); };
  TNuvCadencer c(nullptr);
  c.SetMode(cmApplicationIdle);
  int events = 0;
  c.OnProgress = [&](TObject*, double, double) {
    // Throws only once, at the second step. Unlike the test above, the cadencer must carry on,
    // here for eight more steps.
    if (++events == 2) throw Exception("idle step failed");
  };
  c.SetScene(&scene);
  EXPECT_TRUE(RunUntil([&] { return events >= 10; }));
  EXPECT_EQ(reports, (std::vector<QString>{QStringLiteral("idle step failed")}));
}

TEST_F(QtCadencerTest, TerminationDisablesAtTheNextTick) {
  InstallQtCadencerDriver();
  TNuvCadencer c(nullptr);
  int events = 0;
  c.OnProgress = [&](TObject*, double, double) {
    if (++events == 3) app->quit();
  };
  c.SetScene(&scene);
  QTimer::singleShot(20000, app.get(), [&] { app->quit(); });
  app->exec();  // emits aboutToQuit on the way out
  ASSERT_TRUE(NuvMessageDriver()->Terminating());
  // The loop has ended, but events can still be processed by hand. The tick delivered here turns
  // the cadencer off without a step, so the count stays at 3.
  EXPECT_TRUE(RunUntil([&] { return !c.Enabled(); }));
  EXPECT_EQ(events, 3);
}

TEST_F(QtCadencerTest, DriverDeliversTicksAndTimerAndDropsTicksOnDisconnect) {
  // A driver of its own with no cadencer attached, so that the bare messages can be seen.
  TNuvQtMessageDriver driver(app.get());
  std::vector<TNuvDriverMessage> got;
  driver.Connect([&](TNuvDriverMessage m, std::uint32_t) { got.push_back(m); });
  driver.PostTick();
  driver.PostTick();
  EXPECT_TRUE(RunUntil([&] { return got.size() >= 2; }));
  EXPECT_EQ(got, (std::vector<TNuvDriverMessage>{TNuvDriverMessage::Tick, TNuvDriverMessage::Tick}));
  got.clear();
  driver.StartTimer();
  EXPECT_TRUE(RunUntil([&] { return got.size() >= 2; }));
  EXPECT_EQ(got[0], TNuvDriverMessage::Timer);
  // Stopped before the list is cleared, so that no timer message ends up in the check for dropped
  // ticks.
  driver.StopTimer();
  got.clear();
  driver.PostTick();
  driver.Disconnect();
  // Connected again so that a stale tick would have a receiver; without one, an empty list would
  // prove nothing.
  driver.Connect([&](TNuvDriverMessage m, std::uint32_t) { got.push_back(m); });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(got.empty());  // queued before the disconnect: dropped
  const std::uint32_t t0 = driver.TickCount();
  // The unsigned difference stays right when the counter wraps: from 0xFFFFFFFF to 1 it is 2.
  EXPECT_TRUE(RunUntil([&] { return driver.TickCount() - t0 >= 2; }));
}

TEST_F(QtCadencerTest, DriverUninstallsWithItsApplication) {
  InstallQtCadencerDriver();
  TNuvCadencer c(nullptr);
  c.SetScene(&scene);
  ASSERT_NE(NuvMessageDriver(), nullptr);
  // The cadencer and the scene outlive the application here, so their destruction has to work
  // without a driver too.
  app.reset();
  EXPECT_EQ(NuvMessageDriver(), nullptr);
  // With no application there is nothing to install the driver on, and the answer is null.
  EXPECT_EQ(InstallQtCadencerDriver(), nullptr);
}

}  // namespace
