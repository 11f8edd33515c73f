/*
 * Drives the cadencer without real time or a real message loop. A test moves the fake clock,
 * causes a step through Progress, a delivered tick or the idle callback, and compares the recorded
 * pairs of delta and new time. The scene's pairs and the cadencer's own event pairs are kept
 * apart, because a step can raise the event without progressing the scene. Clock and driver are
 * installed globally, so the fixture puts them in place before a test makes its cadencers and
 * takes them out after those are gone.
 */
#include <Nuv/NuvCadencer.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <Nuv/NuvScene.h>

using namespace nuv;

namespace {

// A clock the test moves by hand. Counts 2^20 per second and the test uses multiples of
// 1/32 s, so that every time below is exact in binary.
class TFakeClock : public INuvCadencerClock {
public:
  // Starts at 10 s, not 0, so a cadencer that reported the raw clock instead of the time since its
  // creation would fail the tests.
  std::int64_t Counter = 10 << 20;
  std::int64_t Frequency = 1 << 20;
  double Days = 45000.5;
  std::vector<int> Sleeps;
  std::int64_t PerformanceCounter() override { return Counter; }
  std::int64_t PerformanceFrequency() override { return Frequency; }
  double Now() override { return Days; }
  void Sleep(int milliseconds) override { Sleeps.push_back(milliseconds); }
  // The cast drops fractions of a count. A step of 1/32 s is 32768 whole counts, so multiples of
  // it lose nothing; 0.25 s adds 262144.
  void Advance(double seconds) { Counter += static_cast<std::int64_t>(seconds * (1 << 20)); }
};

// A message loop by hand: ticks wait in a queue until the test delivers them.
class TFakeDriver : public INuvMessageDriver {
public:
  THandler Handler;
  std::deque<std::uint32_t> Ticks;  // stamps of queued ticks
  std::uint32_t Now = 500;
  bool TimerRunning = false;
  int TimerStarts = 0;
  std::function<void()> Idle;
  int ProcessCalls = 0;
  std::function<void()> OnProcess;
  bool IsTerminating = false;
  std::vector<std::string> Errors;
  bool Delivering = false;
  bool DisconnectedWhileDelivering = false;
  int Disconnects = 0;

  void Connect(THandler handler) override { Handler = std::move(handler); }
  // Notes whether it was called from inside Deliver, which LastCadencerDisabledInsideTheTick
  // forbids. Queued ticks and the timer go away with the handler, so nothing can arrive for a
  // handler that is gone.
  void Disconnect() override {
    if (Delivering) DisconnectedWhileDelivering = true;
    ++Disconnects;
    Handler = nullptr;
    Ticks.clear();
    TimerRunning = false;
  }
  // The stamp is the time of posting. Throttling depends on comparing it with the time of
  // handling, so a test that leaves Now alone produces fast ticks.
  void PostTick() override { Ticks.push_back(Now); }
  void StartTimer() override {
    TimerRunning = true;
    ++TimerStarts;
  }
  void StopTimer() override { TimerRunning = false; }
  std::uint32_t TickCount() override { return Now; }
  void SetIdleHandler(std::function<void()> onIdle) override { Idle = std::move(onIdle); }
  void ProcessPendingMessages() override {
    ++ProcessCalls;
    if (OnProcess) OnProcess();
  }
  bool Terminating() override { return IsTerminating; }
  // Rethrowing is the way to reach the message inside an exception_ptr. The text is stored so that
  // tests can check which step failed.
  void HandleException(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      Errors.push_back(e.what());
    }
  }

  void Deliver(TNuvDriverMessage message, std::uint32_t stamp) {
    ASSERT_TRUE(Handler);
    // Works on a copy, because Disconnect may clear Handler during the call and would otherwise
    // destroy the function while it runs.
    THandler handler = Handler;
    Delivering = true;
    handler(message, stamp);
    Delivering = false;
  }
  // Delivers the oldest queued tick; false when none is queued.
  bool DeliverTick() {
    // A missing handler also gives false, so Deliver's own assertion is not reached from here.
    if (Ticks.empty() || !Handler) return false;
    const std::uint32_t stamp = Ticks.front();
    // The tick leaves the queue before it is delivered, since handling it normally posts the next
    // one. Afterwards the queue holds just what the handler added.
    Ticks.pop_front();
    Deliver(TNuvDriverMessage::Tick, stamp);
    return true;
  }
};

struct TStep {
  double deltaTime, newTime;
  // Compares doubles exactly, which works because the clock moves in steps that binary fractions
  // represent without rounding.
  bool operator==(const TStep&) const = default;
};
// Lets a failed comparison print the pairs as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TStep& s) { return os << "{" << s.deltaTime << ", " << s.newTime << "}"; }

class CadencerTest : public ::testing::Test {
protected:
  TFakeClock clock;
  TFakeDriver driver;
  TNuvScene scene{nullptr};
  std::vector<TStep> sceneSteps, events;

  void SetUp() override {
    SetNuvCadencerClock(&clock);
    SetNuvMessageDriver(&driver);
    scene.Objects()->OnProgress = [this](TObject*, double d, double t) { sceneSteps.push_back({d, t}); };
  }
  void TearDown() override {
    SetNuvMessageDriver(nullptr);
    SetNuvCadencerClock(nullptr);
  }
  // Sets the mode before the scene. A new cadencer is enabled and in ASAP mode, so receiving the
  // scene first would register it with the driver and queue a tick, even in a manual test. The
  // event handler appends to the shared list, so two cadencers made here record into the same
  // events.
  std::unique_ptr<TNuvCadencer> Make(TNuvCadencerMode mode, bool withScene = true) {
    auto c = std::make_unique<TNuvCadencer>(nullptr);
    c->SetMode(mode);
    if (withScene) c->SetScene(&scene);
    c->OnProgress = [this](TObject*, double d, double t) { events.push_back({d, t}); };
    return c;
  }
};

TEST_F(CadencerTest, Defaults) {
  TNuvCadencer c(nullptr);
  EXPECT_TRUE(c.Enabled());
  EXPECT_EQ(c.Mode(), cmASAP);
  EXPECT_EQ(c.TimeReference(), cmPerformanceCounter);
  EXPECT_EQ(c.TimeMultiplier(), 1.0);
  EXPECT_FALSE(c.IsTimeMultiplierStored());
  EXPECT_EQ(c.MaxDeltaTime(), 0.0);
  // -1 stands for no sleep at all, while 0 does call Sleep; SleepLengthSleepsBeforeEachStep shows
  // the difference.
  EXPECT_EQ(c.SleepLength(), -1);
  EXPECT_EQ(c.Scene(), nullptr);
  EXPECT_EQ(c.GetCurrentTime(), 0.0);
  // Without a scene nothing is registered.
  EXPECT_FALSE(driver.Handler);
}

TEST_F(CadencerTest, ManualStepsMeasureExactDeltas) {
  auto c = Make(cmManual);
  EXPECT_FALSE(driver.Handler);
  EXPECT_TRUE(driver.Ticks.empty());
  clock.Advance(0.5);
  EXPECT_TRUE(sceneSteps.empty());  // nothing happens by itself
  c->Progress();
  clock.Advance(0.25);
  c->Progress();
  // Same clock value: the scene is not progressed, OnProgress still is raised with 0.
  c->Progress();
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.5, 0.5}, {0.25, 0.75}}));
  EXPECT_EQ(events, (std::vector<TStep>{{0.5, 0.5}, {0.25, 0.75}, {0, 0.75}}));
  EXPECT_EQ(c->CurrentTime(), 0.75);
  EXPECT_EQ(driver.ProcessCalls, 0);  // only ASAP steps process messages
}

TEST_F(CadencerTest, WithoutSceneLaterStepsMeasureFromLastSceneStep) {
  auto c = Make(cmManual);
  clock.Advance(0.5);
  c->Progress();
  c->SetScene(nullptr);
  clock.Advance(0.25);
  c->Progress();
  c->SetScene(&scene);
  clock.Advance(0.125);
  c->Progress();
  // The step without a scene reports 0.25 but does not move the base of the measurement. The third
  // step therefore measures from the scene step at 0.5: 0.875 - 0.5 = 0.375.
  EXPECT_EQ(events, (std::vector<TStep>{{0.5, 0.5}, {0.25, 0.75}, {0.375, 0.875}}));
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.5, 0.5}, {0.375, 0.875}}));
}

TEST_F(CadencerTest, MaxDeltaTimeDropsTheExcessForGood) {
  auto c = Make(cmManual);
  c->SetTimeMultiplier(2);
  c->SetMaxDeltaTime(0.125);
  clock.Advance(0.03125);
  c->Progress();  // 0.0625 after the multiplier: under the cap
  clock.Advance(2);  // a stall
  c->Progress();
  clock.Advance(0.0625);
  c->Progress();
  // The stall is worth 2 s x 2 = 4 s but counts as 0.125, giving 0.0625 + 0.125 = 0.1875. The last
  // step is 0.0625 x 2 = 0.125, exactly the cap. The time cut off must also vanish from the
  // current time, which ends at 0.3125.
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.0625, 0.0625}, {0.125, 0.1875}, {0.125, 0.3125}}));
  EXPECT_EQ(c->GetCurrentTime(), 0.3125);
}

TEST_F(CadencerTest, TimeMultiplierChangesKeepTimeContinuous) {
  auto c = Make(cmManual);
  clock.Advance(1);
  c->Progress();
  c->SetTimeMultiplier(2);
  EXPECT_EQ(c->GetCurrentTime(), 1.0);
  EXPECT_TRUE(c->IsTimeMultiplierStored());
  clock.Advance(0.5);
  c->Progress();
  c->SetTimeMultiplier(0.5);
  EXPECT_EQ(c->GetCurrentTime(), 2.0);
  clock.Advance(0.5);
  c->Progress();
  c->SetTimeMultiplier(-1);  // time runs backwards from where it is
  clock.Advance(0.25);
  c->Progress();
  // A new multiplier affects only the time after the change: 1 s at 1, 0.5 s at 2 gives 1, 0.5 s
  // at 0.5 gives 0.25, and 0.25 s at -1 gives -0.25. A negative delta does progress the scene,
  // unlike a delta of 0.
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{1, 1}, {1, 2}, {0.25, 2.25}, {-0.25, 2}}));
}

TEST_F(CadencerTest, TimeMultiplierRefusesZeroAndNonFinite) {
  auto c = Make(cmManual);
  c->SetTimeMultiplier(4);
  clock.Advance(0.25);
  // Negative zero compares equal to 0, and NaN fails ordinary comparisons, so each needs its own
  // case. A refused value must change neither the multiplier nor the time, which stays 0.25 x 4 =
  // 1.
  for (double bad : {0.0, -0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(c->SetTimeMultiplier(bad), EPropertyError);
    EXPECT_EQ(c->TimeMultiplier(), 4.0);
    EXPECT_EQ(c->GetCurrentTime(), 1.0);
  }
  // The loop has already shown that 0 throws; this part checks the text.
  try {
    c->SetTimeMultiplier(0);
  } catch (const EPropertyError& e) {
    EXPECT_STREQ(e.what(), "Invalid property value: TimeMultiplier must be finite and not 0 (0)");
  }
}

TEST_F(CadencerTest, DisableEnableKeepsTimeContinuous) {
  auto c = Make(cmManual);
  clock.Advance(0.5);
  c->Progress();
  c->SetEnabled(false);
  clock.Advance(10);
  c->Progress();  // disabled: no step
  c->SetEnabled(true);
  clock.Advance(0.25);
  c->Progress();
  // The 10 s spent disabled do not count: the step after enabling measures 0.25 and continues from
  // 0.5.
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.5, 0.5}, {0.25, 0.75}}));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(CadencerTest, TimeReferences) {
  auto c = Make(cmManual);
  struct Case {
    const char* name;
    TNuvCadencerTimeReference reference;
    double raw;
  };
  c->GetCurrentTime();  // CurrentTime 0 at creation
  // The raw values follow from the fake clock: 10 x 2^20 counts at 2^20 per second are 10 s, and
  // 45000.5 days of 86400 s are 3888043200 s.
  const Case cases[] = {
      {"performance counter", cmPerformanceCounter, 10.0},
      {"date-time in seconds", cmRTC, 45000.5 * 86400},
      {"external: the present CurrentTime", cmExternal, 0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->SetTimeReference(k.reference);
    EXPECT_EQ(c->GetRawReferenceTime(), k.raw);
  }
  // The setter accepts a value outside the enumeration; the assertion comes when the reference is
  // read.
  c->SetTimeReference(static_cast<TNuvCadencerTimeReference>(7));
  try {
    c->GetRawReferenceTime();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Assertion failure");
    EXPECT_EQ(e.Source(), "Source/NuvCadencer");
  }
  clock.Frequency = 0;
  // Installs the clock again so that the new frequency takes effect even if it is read once at
  // installation.
  SetNuvCadencerClock(&clock);
  c->SetTimeReference(cmPerformanceCounter);
  EXPECT_THROW(
      {
        try {
          c->GetRawReferenceTime();
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "The performance counter is not available (frequency 0)");
          // Thrown on so that the surrounding EXPECT_THROW still sees the exception after its text
          // was checked.
          throw;
        }
      },
      Exception);
}

TEST_F(CadencerTest, SleepLengthSleepsBeforeEachStep) {
  auto c = Make(cmManual);
  c->Progress();
  c->SetSleepLength(0);
  c->Progress();
  c->SetSleepLength(3);
  c->Progress();
  c->SetEnabled(false);
  c->Progress();
  // Four calls give two sleeps: the first has length -1, and the last finds the cadencer disabled,
  // which suppresses the sleep along with the step.
  EXPECT_EQ(clock.Sleeps, (std::vector<int>{0, 3}));
}

TEST_F(CadencerTest, SceneFreedClearsTheReference) {
  auto c = std::make_unique<TNuvCadencer>(nullptr);
  {
    TNuvScene other(nullptr);
    c->SetScene(&other);
    c->SetScene(&scene);
    // Going to another scene and back checks that the cadencer still hears of the destruction of
    // the scene it holds now. If it did not, Scene would return a dangling pointer after the
    // block.
    c->SetScene(&other);
  }
  EXPECT_EQ(c->Scene(), nullptr);
  clock.Advance(1);
  c->Progress();  // no scene: fine
}

// ---------------------------------------------------------------------------------------
// ASAP driving

TEST_F(CadencerTest, ASAPChainKeepsExactlyOneTickInFlight) {
  auto c = Make(cmASAP);
  ASSERT_TRUE(driver.Handler);
  // Registering posts the first tick and handling a tick posts the next. With none in flight the
  // chain would stop; with two it would run double from then on.
  EXPECT_EQ(driver.Ticks.size(), 1u);
  for (int i = 1; i <= 3; ++i) {
    clock.Advance(0.25);
    driver.Now += 1;  // handled in a later millisecond than queued
    ASSERT_TRUE(driver.DeliverTick());
    EXPECT_EQ(driver.Ticks.size(), 1u);
  }
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.25, 0.25}, {0.25, 0.5}, {0.25, 0.75}}));
  EXPECT_EQ(driver.ProcessCalls, 3);
  // Disabled outside the tick handling: unregistered and the handler released at once.
  c->SetEnabled(false);
  EXPECT_EQ(driver.Disconnects, 1);
  EXPECT_FALSE(driver.Handler);
}

TEST_F(CadencerTest, ASAPStepsEveryCadencerOnceLastFirst) {
  std::vector<int> order;
  auto a = Make(cmASAP), b = Make(cmASAP), manual = Make(cmManual);
  a->OnProgress = [&](TObject*, double, double) { order.push_back(1); };
  b->OnProgress = [&](TObject*, double, double) { order.push_back(2); };
  manual->OnProgress = [&](TObject*, double, double) { order.push_back(3); };
  EXPECT_EQ(driver.Ticks.size(), 1u);
  driver.DeliverTick();
  driver.DeliverTick();
  // One tick steps both ASAP cadencers, the one made last first. The manual one shares the scene
  // but is not part of the chain.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 2, 1}));
  // Switching a mode removes it from the chain; the other keeps going.
  b->SetMode(cmManual);
  driver.DeliverTick();
  EXPECT_EQ(order.back(), 1);
  EXPECT_EQ(order.size(), 5u);
}

TEST_F(CadencerTest, ProgressReentrancyGuards) {
  auto c = Make(cmASAP);
  int nestedFromScene = 0, nested = 0;
  scene.Objects()->OnProgress = [&](TObject*, double d, double t) {
    sceneSteps.push_back({d, t});
    // The depth is negative while the scene progresses, which tells this case from the ordinary
    // nesting at depth 1 inside message processing.
    EXPECT_LT(c->ProgressDepth(), 0);
    c->Progress();  // ignored: our scene is progressing
    ++nestedFromScene;
  };
  // A message handled during the step's message processing steps again at depth 2; that
  // nested step does not process messages once more.
  driver.OnProcess = [&] {
    if (nested++ == 0) {
      EXPECT_EQ(c->ProgressDepth(), 1);
      clock.Advance(0.125);
      c->Progress();
    }
  };
  clock.Advance(0.5);
  c->Progress();
  EXPECT_EQ(driver.ProcessCalls, 1);
  EXPECT_EQ(nestedFromScene, 1);  // the outer step then measures 0: no second scene step
  // Messages are processed before the time is measured. The nested step therefore takes the whole
  // 0.5 + 0.125 = 0.625, and the outer one finds nothing left but still raises its event with 0.
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.625, 0.625}}));
  EXPECT_EQ(events, (std::vector<TStep>{{0.625, 0.625}, {0, 0.625}}));
  EXPECT_EQ(c->ProgressDepth(), 0);
}

TEST_F(CadencerTest, ProgressDepthRestoredWhenTheSceneThrows) {
  auto c = Make(cmManual);
  scene.Objects()->OnProgress = [](TObject*, double, double) { throw Exception("boom"); };
  clock.Advance(0.5);
  EXPECT_THROW(c->Progress(), Exception);
  // A depth left over from the exception would make later steps look nested, so it has to return
  // to 0 on this path too.
  EXPECT_EQ(c->ProgressDepth(), 0);
  scene.Objects()->OnProgress = [this](TObject*, double d, double t) { sceneSteps.push_back({d, t}); };
  clock.Advance(0.25);
  c->Progress();  // measures from the step that threw
  // The failed step had already taken its 0.5 s. The next one reports 0.25 and a new time of 0.75,
  // so those 0.5 s are not delivered again.
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.25, 0.75}}));
}

TEST_F(CadencerTest, NestedTickDeliveryIsIgnored) {
  auto a = Make(cmASAP), b = Make(cmASAP);
  // While `b` (stepped first) processes messages, a timer and a stray tick arrive.
  driver.OnProcess = [&] {
    // Both cadencers process messages during the tick, so the stray messages are sent on the first
    // occasion only.
    if (driver.ProcessCalls == 1) {
      driver.Deliver(TNuvDriverMessage::Tick, driver.Now + 7);
      driver.Deliver(TNuvDriverMessage::Timer, driver.Now);
    }
  };
  clock.Advance(0.25);
  driver.DeliverTick();
  EXPECT_EQ(events.size(), 2u);  // each once
  // The ignored messages must not post ticks either, or the chain would continue with more than
  // one in flight.
  EXPECT_EQ(driver.Ticks.size(), 1u);
}

TEST_F(CadencerTest, ThrottleWaitsForTheTimerAfterTooManyFastTicks) {
  auto c = Make(cmASAP);
  // 5000 ticks handled in the millisecond they were queued in pass.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(driver.DeliverTick());
  EXPECT_EQ(events.size(), 5000u);
  EXPECT_FALSE(driver.TimerRunning);
  // The next one starts the timer and the chain pauses: no tick queued, no step.
  ASSERT_TRUE(driver.DeliverTick());
  EXPECT_TRUE(driver.TimerRunning);
  EXPECT_TRUE(driver.Ticks.empty());
  EXPECT_EQ(events.size(), 5000u);
  // A stray tick while the timer is pending does nothing.
  driver.Deliver(TNuvDriverMessage::Tick, driver.Now);
  EXPECT_EQ(events.size(), 5000u);
  // The timer resumes the chain.
  driver.Deliver(TNuvDriverMessage::Timer, driver.Now);
  EXPECT_FALSE(driver.TimerRunning);
  EXPECT_EQ(events.size(), 5001u);
  EXPECT_EQ(driver.Ticks.size(), 1u);
  EXPECT_EQ(driver.TimerStarts, 1);
  // A tick from an earlier millisecond resets the count: 5000 more fast ones pass again.
  driver.Now += 1;
  // The first tick was posted before Now moved, so it carries the older stamp and resets the
  // count. The 5000 after it are fast and still within the limit. Together with the 5001 steps so
  // far that makes 10002.
  for (int i = 0; i < 5001; ++i) ASSERT_TRUE(driver.DeliverTick());
  EXPECT_FALSE(driver.TimerRunning);
  EXPECT_EQ(events.size(), 10002u);
}

TEST_F(CadencerTest, ExceptionInAStepIsReportedAndDisablesOnlyThatCadencer) {
  auto a = Make(cmASAP), b = Make(cmASAP);
  b->OnProgress = [](TObject*, double, double) { throw Exception("step failed"); };
  driver.DeliverTick();
  // b is stepped first, so a getting its step shows that the exception did not end the round.
  // Disabling b keeps the same error from being reported again on the next tick.
  EXPECT_EQ(driver.Errors, (std::vector<std::string>{"step failed"}));
  EXPECT_FALSE(b->Enabled());
  EXPECT_TRUE(a->Enabled());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(driver.Ticks.size(), 1u);
  driver.DeliverTick();
  EXPECT_EQ(events.size(), 2u);
}

// The last ASAP cadencer disabled from inside the tick handling: the handler is not
// released while it handles its message; the chain stops, and a later registration
// restarts it with exactly one tick in flight.
TEST_F(CadencerTest, LastCadencerDisabledInsideTheTick) {
  struct Case {
    const char* name;
    bool terminating, throwing, selfDisable;
  };
  // Three ways to have both cadencers disabled during one tick. The outcome must be the same for
  // each, so the checks below do not depend on the case.
  const Case cases[] = {
      {"application terminating", true, false, false},
      {"step raised", false, true, false},
      {"disabled by its own handler", false, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The driver outlives the rounds of this loop, so the flag is cleared for each case.
    driver.DisconnectedWhileDelivering = false;
    driver.IsTerminating = k.terminating;
    auto a = Make(cmASAP), b = Make(cmASAP);
    TNuvCadencer* pa = a.get();
    TNuvCadencer* pb = b.get();
    ASSERT_EQ(driver.Ticks.size(), 1u);
    if (k.throwing) {
      a->OnProgress = [](TObject*, double, double) { throw Exception("a"); };
      b->OnProgress = [](TObject*, double, double) { throw Exception("b"); };
    }
    if (k.selfDisable) {
      a->OnProgress = [pa](TObject*, double, double) { pa->SetEnabled(false); };
      b->OnProgress = [pb](TObject*, double, double) { pb->SetEnabled(false); };
    }
    driver.DeliverTick();
    EXPECT_FALSE(a->Enabled());
    EXPECT_FALSE(b->Enabled());
    EXPECT_FALSE(driver.DisconnectedWhileDelivering);
    EXPECT_TRUE(driver.Ticks.empty());  // the chain stopped
    driver.IsTerminating = false;
    // The handlers are removed before b is enabled again; otherwise the throwing or self-disabling
    // one would stop the chain once more.
    a->OnProgress = b->OnProgress = nullptr;
    b->SetEnabled(true);
    // Exactly one tick shows that the registration noticed the stopped chain. None would leave b
    // waiting for good.
    EXPECT_EQ(driver.Ticks.size(), 1u);
    events.clear();
    b->OnProgress = [this](TObject*, double d, double t) { events.push_back({d, t}); };
    driver.DeliverTick();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(driver.Ticks.size(), 1u);
    // a is still disabled, so b is the last one registered and freeing it lets go of the handler.
    b.reset();  // outside the tick: released
    EXPECT_FALSE(driver.Handler);
    driver.Ticks.clear();
  }
}

TEST_F(CadencerTest, CadencerFreedByAnotherDuringTheTickIsSkipped) {
  auto a = Make(cmASAP);
  auto b = Make(cmASAP);
  int aSteps = 0;
  a->OnProgress = [&](TObject*, double, double) { ++aSteps; };
  // Frees a while the round that should step it next is under way. The round must notice this, or
  // it would call into a destroyed object.
  b->OnProgress = [&](TObject*, double, double) { a.reset(); };
  driver.DeliverTick();  // b is stepped first and frees a
  EXPECT_EQ(aSteps, 0);
  EXPECT_EQ(driver.Ticks.size(), 1u);
  b->OnProgress = nullptr;
  // One more round, to show that a has also left the list used by later ticks.
  driver.DeliverTick();
}

TEST_F(CadencerTest, DriverInstalledLaterStartsTheChain) {
  SetNuvMessageDriver(nullptr);
  // With no driver installed the cadencer cannot register yet; it has to be picked up once a
  // driver arrives.
  auto c = Make(cmASAP);
  EXPECT_FALSE(driver.Handler);
  int factoryCalls = 0;
  SetNuvMessageDriverFactory([&] {
    ++factoryCalls;
    SetNuvMessageDriver(&driver);
  });
  // Creating a cadencer while no driver is installed calls the factory. This one has no scene, so
  // the tick that follows belongs to c.
  TNuvCadencer another(nullptr);
  // The factory is global and refers to locals of this test, so it is removed before they go out
  // of scope.
  SetNuvMessageDriverFactory({});
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(NuvMessageDriver(), &driver);
  EXPECT_EQ(driver.Ticks.size(), 1u);
  driver.DeliverTick();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(CadencerTest, DriverCannotChangeInsideTheTick) {
  auto c = Make(cmASAP);
  c->OnProgress = [](TObject*, double, double) { SetNuvMessageDriver(nullptr); };
  driver.DeliverTick();
  // The refusal is an exception inside the step, so it reaches the driver's error handler like any
  // other failed step, and the installed driver stays.
  ASSERT_EQ(driver.Errors.size(), 1u);
  EXPECT_NE(driver.Errors[0].find("Cannot change the message driver while a tick is handled"), std::string::npos);
  EXPECT_EQ(NuvMessageDriver(), &driver);
}

TEST_F(CadencerTest, LoadingAndDesigningDoNotRegister) {
  TNuvCadencer c(nullptr);
  c.BeginLoading();
  c.SetScene(&scene);
  EXPECT_FALSE(driver.Handler);
  // Registration is held back during loading and made up for here, since the scene was already
  // set.
  c.Loaded();
  EXPECT_TRUE(driver.Handler);
  c.SetDesigning(true);
  c.SetMode(cmApplicationIdle);
  // Designing outweighs the mode: the tick handler is released, and the change to idle mode does
  // not install an idle callback.
  EXPECT_FALSE(driver.Handler);
  EXPECT_FALSE(driver.Idle);
}

// ---------------------------------------------------------------------------------------
// Idle mode

TEST_F(CadencerTest, IdleModeStepsFromTheIdleHandler) {
  auto c = Make(cmApplicationIdle);
  ASSERT_TRUE(driver.Idle);
  EXPECT_FALSE(driver.Handler);
  clock.Advance(0.25);
  driver.Idle();
  clock.Advance(0.25);
  driver.Idle();
  EXPECT_EQ(sceneSteps, (std::vector<TStep>{{0.25, 0.25}, {0.25, 0.5}}));
  // Idle steps leave message processing alone; in this suite only ASAP steps call it.
  EXPECT_EQ(driver.ProcessCalls, 0);
  // Switching to another mode clears the idle handler.
  c->SetMode(cmASAP);
  EXPECT_FALSE(driver.Idle);
  EXPECT_TRUE(driver.Handler);
}

TEST_F(CadencerTest, IdleHandlerBelongsToTheLastIdleCadencer) {
  auto a = Make(cmApplicationIdle);
  std::vector<int> who;
  a->OnProgress = [&](TObject*, double, double) { who.push_back(1); };
  // The driver has a single idle slot. b takes it over from a, which stays enabled but is no
  // longer stepped.
  auto b = Make(cmApplicationIdle);
  b->OnProgress = [&](TObject*, double, double) { who.push_back(2); };
  driver.Idle();
  // A cadencer that does not own the idle handler leaves it alone when it unregisters.
  a->SetEnabled(false);
  a.reset();
  { auto manual = Make(cmManual); }
  ASSERT_TRUE(driver.Idle);
  driver.Idle();
  EXPECT_EQ(who, (std::vector<int>{2, 2}));
  b->SetEnabled(false);
  EXPECT_FALSE(driver.Idle);
}

}  // namespace
