#include <Nuv/NuvCadencer.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <memory>
#include <sched.h>
#include <vector>

#include <Nuv/NuvDays.h>
#include <Nuv/NuvScene.h>

namespace nuv {

namespace {

class TSystemClock final : public INuvCadencerClock {
public:
  std::int64_t PerformanceCounter() override {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  std::int64_t PerformanceFrequency() override {
    timespec ts{};
    return clock_getres(CLOCK_MONOTONIC, &ts) == 0 ? 1000000000 : 0;
  }
  double Now() override {
    return DaysNow();
  }
  void Sleep(int milliseconds) override {
    if (milliseconds <= 0) {
      sched_yield();
      return;
    }
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
};

// Throttle: this many consecutive ticks handled in the millisecond they were queued in
// make the chain wait for a one-millisecond timer.
constexpr int TooFastLimit = 5000;

}  // namespace

/// Steps every ASAP cadencer once per tick and queues the next tick, so that exactly one
/// tick is in flight. Connected to the driver it was made with.
class TASAPHandler {
public:
  explicit TASAPHandler(INuvMessageDriver* driver);
  ~TASAPHandler();
  void HandleMessage(TNuvDriverMessage message, std::uint32_t messageTime);
  /// Restarts the chain of a handler that went quiet because its list ran empty.
  void Wake();
  bool Dormant() const { return FDormant; }
  void Abandon() { FDriver = nullptr; }

private:
  void StepAll();
  INuvMessageDriver* FDriver;
  int FTooFastCount = 0;
  bool FTimerPending = false;
  bool FDormant = false;  // no tick in flight and no timer: the list ran empty mid-tick
};

namespace {

struct TCadencerUnit {
  std::vector<TNuvCadencer*> ASAPList;
  std::unique_ptr<TASAPHandler> Handler;
  bool HandlingTick = false;
  INuvMessageDriver* Driver = nullptr;
  std::function<void()> DriverFactory;
  TSystemClock SystemClock;
  INuvCadencerClock* Clock = &SystemClock;
  std::int64_t Frequency = SystemClock.PerformanceFrequency();
  TNuvCadencer* IdleOwner = nullptr;
  bool ToldNoDriver = false;

  ~TCadencerUnit() {
    // At process exit the driver may already be gone: do not call it.
    if (Handler) Handler->Abandon();
  }
};

TCadencerUnit& Unit() {
  static TCadencerUnit unit;
  return unit;
}

void EnsureDriver() {
  TCadencerUnit& u = Unit();
  if (!u.Driver && u.DriverFactory) u.DriverFactory();
}

// The handler lives while the ASAP list is non-empty. While a tick is being handled it is
// never released (it is in use): it goes dormant instead and is released later, outside
// the tick handling, or woken when a cadencer registers again.
void ReleaseHandlerIfUnused() {
  TCadencerUnit& u = Unit();
  if (u.Handler && u.ASAPList.empty() && !u.HandlingTick) u.Handler.reset();
}

void InstallIdleHandler(TCadencerUnit& u) {
  if (!u.Driver) return;
  if (u.IdleOwner) {
    TNuvCadencer* owner = u.IdleOwner;
    u.Driver->SetIdleHandler([owner] { owner->Progress(); });
  } else {
    u.Driver->SetIdleHandler({});
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Unit-level set-up

INuvMessageDriver* SetNuvMessageDriver(INuvMessageDriver* driver) {
  TCadencerUnit& u = Unit();
  NUV_ASSERT_MSG(!u.HandlingTick, "Cannot change the message driver while a tick is handled");
  INuvMessageDriver* previous = u.Driver;
  if (previous == driver) return previous;
  u.Handler.reset();
  if (previous && u.IdleOwner) previous->SetIdleHandler({});
  u.Driver = driver;
  if (driver && !u.ASAPList.empty()) u.Handler = std::make_unique<TASAPHandler>(driver);
  if (driver && u.IdleOwner) InstallIdleHandler(u);
  return previous;
}

INuvMessageDriver* NuvMessageDriver() { return Unit().Driver; }

void SetNuvMessageDriverFactory(std::function<void()> installIfPossible) {
  Unit().DriverFactory = std::move(installIfPossible);
}

INuvCadencerClock* SetNuvCadencerClock(INuvCadencerClock* clock) {
  TCadencerUnit& u = Unit();
  INuvCadencerClock* previous = u.Clock == &u.SystemClock ? nullptr : u.Clock;
  u.Clock = clock ? clock : &u.SystemClock;
  u.Frequency = u.Clock->PerformanceFrequency();
  return previous;
}

// ---------------------------------------------------------------------------------------
// TASAPHandler

TASAPHandler::TASAPHandler(INuvMessageDriver* driver) : FDriver(driver) {
  FDriver->Connect([](TNuvDriverMessage message, std::uint32_t messageTime) {
    // Looked up per message: the handler may have been replaced since the driver queued it.
    if (TASAPHandler* h = Unit().Handler.get()) h->HandleMessage(message, messageTime);
  });
  FDriver->PostTick();
}

TASAPHandler::~TASAPHandler() {
  if (!FDriver) return;
  if (FTimerPending) FDriver->StopTimer();
  FDriver->Disconnect();
}

void TASAPHandler::Wake() {
  if (!FDormant) return;
  FDormant = false;
  FTooFastCount = 0;
  FDriver->PostTick();
}

void TASAPHandler::HandleMessage(TNuvDriverMessage message, std::uint32_t messageTime) {
  if (message == TNuvDriverMessage::Timer) {
    if (FTimerPending) FDriver->StopTimer();
    FTimerPending = false;
  }
  if (message != TNuvDriverMessage::Timer && messageTime == FDriver->TickCount()) {
    if (++FTooFastCount > TooFastLimit) {
      if (!FTimerPending) {
        FDriver->StartTimer();
        FTimerPending = true;
      }
      FTooFastCount = 0;
    }
  } else {
    FTooFastCount = 0;
  }
  if (FTimerPending) return;  // the chain waits for the timer

  TCadencerUnit& u = Unit();
  if (u.HandlingTick) return;  // delivered while the cadencers process messages
  if (FDormant && message == TNuvDriverMessage::Tick) return;
  u.HandlingTick = true;
  try {
    StepAll();
  } catch (...) {
    u.HandlingTick = false;
    throw;
  }
  u.HandlingTick = false;
}

void TASAPHandler::StepAll() {
  TCadencerUnit& u = Unit();
  // A snapshot, walked from last to first; a cadencer that left the list during the walk
  // (disabled, switched or freed by another's step) is skipped.
  const std::vector<TNuvCadencer*> snapshot = u.ASAPList;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    TNuvCadencer* c = *it;
    if (std::find(u.ASAPList.begin(), u.ASAPList.end(), c) == u.ASAPList.end()) continue;
    if (c->Mode() != cmASAP || !c->Enabled() || c->ProgressDepth() != 0) continue;
    if (FDriver->Terminating()) {
      c->SetEnabled(false);
      continue;
    }
    try {
      c->Progress();
    } catch (...) {
      FDriver->HandleException(std::current_exception());
      if (std::find(u.ASAPList.begin(), u.ASAPList.end(), c) != u.ASAPList.end()) c->SetEnabled(false);
    }
  }
  if (u.ASAPList.empty()) {
    // Nothing left to drive: stop the chain here; the handler is released outside this
    // handling (or woken by the next registration).
    FDormant = true;
    return;
  }
  FDriver->PostTick();
}

// ---------------------------------------------------------------------------------------
// TNuvCadencer

TNuvCadencer::TNuvCadencer(TComponent* owner) : TComponent(owner) {
  EnsureDriver();
  FTimeReference = cmPerformanceCounter;
  FDisabledSince = GetRawReferenceTime();
  FOriginTime = FDisabledSince;
  FTimeMultiplier = 1;
  FSleepLength = -1;
  SetMode(cmASAP);
  SetEnabled(true);
}

TNuvCadencer::~TNuvCadencer() {
  Unregister();
  if (FScene) FScene->RemoveFreeNotification(this);
}

double TNuvCadencer::GetRawReferenceTime() {
  TCadencerUnit& u = Unit();
  switch (FTimeReference) {
    case cmRTC:
      return u.Clock->Now() * 86400.0;
    case cmPerformanceCounter:
      if (u.Frequency == 0) throw Exception("The performance counter is not available (frequency 0)");
      return static_cast<double>(u.Clock->PerformanceCounter()) / static_cast<double>(u.Frequency);
    case cmExternal:
      return FCurrentTime;
  }
  NUV_ASSERT_RULE(false, "the time reference must be one of the declared references");
  return 0;
}

double TNuvCadencer::GetCurrentTime() {
  FCurrentTime = (GetRawReferenceTime() - FOriginTime) * FTimeMultiplier;
  return FCurrentTime;
}

void TNuvCadencer::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  if (HasState(csDesigning)) return;
  if (value)
    FOriginTime += GetRawReferenceTime() - FDisabledSince;  // the time spent disabled does not count
  else
    FDisabledSince = GetRawReferenceTime();
  UpdateRegistration();
}

void TNuvCadencer::SetScene(TNuvScene* value) {
  if (FScene == value) return;
  if (FScene) FScene->RemoveFreeNotification(this);
  FScene = value;
  if (FScene) FScene->FreeNotification(this);
  UpdateRegistration();
}

void TNuvCadencer::SetMode(TNuvCadencerMode value) {
  if (FMode == value) return;
  if (FMode != cmManual) Unregister();
  FMode = value;
  UpdateRegistration();
}

void TNuvCadencer::SetTimeMultiplier(double value) {
  if (value == 0 || !std::isfinite(value))
    throw EPropertyError(Format("Invalid property value: TimeMultiplier must be finite and not 0 (%g)", value));
  if (value == FTimeMultiplier || FTimeMultiplier == 0) return;
  const double raw = GetRawReferenceTime();
  FOriginTime = raw - (raw - FOriginTime) * FTimeMultiplier / value;
  FTimeMultiplier = value;
}

void TNuvCadencer::Loaded() {
  TComponent::Loaded();
  UpdateRegistration();
}

void TNuvCadencer::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FScene) FScene = nullptr;
  TComponent::Notification(component, operation);
}

void TNuvCadencer::UpdateRegistration() {
  if (HasState(csLoading)) return;
  if ((FMode != cmASAP && FMode != cmApplicationIdle) || HasState(csDesigning) || !FScene || !FEnabled)
    Unregister();
  else
    Register();
}

void TNuvCadencer::Register() {
  TCadencerUnit& u = Unit();
  EnsureDriver();
  if (!u.Driver && !u.DriverFactory && !u.ToldNoDriver) {
    // Nothing will ever post its messages: say so once rather than never step in silence.
    u.ToldNoDriver = true;
    std::fprintf(stderr, "TNuvCadencer: no message driver is installed, so cadencers in cmASAP and "
                         "cmApplicationIdle mode do not step (link the Qt platform library NuvPlatform, "
                         "or install a driver with SetNuvMessageDriver)\n");
  }
  if (FMode == cmASAP) {
    if (std::find(u.ASAPList.begin(), u.ASAPList.end(), this) == u.ASAPList.end()) {
      u.ASAPList.push_back(this);
      if (u.Handler)
        u.Handler->Wake();
      else if (u.Driver)
        u.Handler = std::make_unique<TASAPHandler>(u.Driver);
    }
  } else if (FMode == cmApplicationIdle) {
    u.IdleOwner = this;  // replaces any other cadencer's idle handler
    InstallIdleHandler(u);
  }
}

void TNuvCadencer::Unregister() {
  TCadencerUnit& u = Unit();
  if (FMode == cmASAP) {
    auto it = std::find(u.ASAPList.begin(), u.ASAPList.end(), this);
    if (it != u.ASAPList.end()) u.ASAPList.erase(it);
    ReleaseHandlerIfUnused();
  } else if (u.IdleOwner == this) {
    // Only this cadencer's own idle handler is cleared, not one another cadencer set.
    u.IdleOwner = nullptr;
    InstallIdleHandler(u);
  }
}

void TNuvCadencer::Progress() {
  if (FProgressDepth < 0) return;  // our scene is progressing
  ++FProgressDepth;
  struct TDepthGuard {
    int& depth;
    ~TDepthGuard() { --depth; }
  } guard{FProgressDepth};

  if (!FEnabled) return;
  if (FSleepLength >= 0) Unit().Clock->Sleep(FSleepLength);
  if (FProgressDepth == 1 && FMode == cmASAP) {
    // Input and paint are handled here; a nested step runs at depth 2 and does not come back.
    if (INuvMessageDriver* driver = Unit().Driver) driver->ProcessPendingMessages();
  }
  if (!FEnabled) return;

  double newTime = GetCurrentTime();
  double deltaTime = newTime - FLastTime;
  if (FMaxDeltaTime > 0 && deltaTime > FMaxDeltaTime) {
    // The excess is dropped from the time line for good.
    FOriginTime += (deltaTime - FMaxDeltaTime) / FTimeMultiplier;
    deltaTime = FMaxDeltaTime;
    newTime = FLastTime + deltaTime;
  }
  if (FScene && deltaTime != 0) {
    FProgressDepth = -FProgressDepth;
    struct TSceneGuard {
      TNuvCadencer& c;
      double newTime;
      ~TSceneGuard() {
        c.FProgressDepth = -c.FProgressDepth;
        c.FLastTime = newTime;
      }
    } sceneGuard{*this, newTime};
    FScene->Progress(deltaTime, newTime);
  }
  if (OnProgress && !HasState(csDesigning)) OnProgress(this, deltaTime, newTime);
}

}  // namespace nuv
