// The cadencer: the time source of a scene. Measures elapsed time, applies a speed factor
// and a cap on the step, and progresses its scene by hand, as fast as the message loop
// turns (ASAP) or whenever the application is idle. Message loops and clocks are reached
// through the two small interfaces below, which Source/Platform implements (and tests can
// implement by hand).
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <exception>
#include <functional>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvMisc.h>

namespace NUV_EXPORT nuv {

class TNuvScene;

// ---------------------------------------------------------------------------------------
// Platform interfaces

/// What a message driver delivers to the connected handler.
enum class TNuvDriverMessage : std::uint8_t {
  Tick,   // a tick queued by PostTick
  Timer,  // the one-millisecond timer started by StartTimer expired
};

/// Drives cadencers from the application's message loop. Everything runs on the thread of
/// that loop; the driver is not owned by the engine (whoever installs it keeps it alive).
class INuvMessageDriver {
public:
  using THandler = std::function<void(TNuvDriverMessage message, std::uint32_t messageTime)>;
  virtual ~INuvMessageDriver() = default;

  /// Connects the receiver of ticks and timer expiries (at most one). `messageTime` is the
  /// TickCount at which the message was queued (for a timer: when it expired).
  virtual void Connect(THandler handler) = 0;
  /// Disconnects the receiver: stops the timer and drops every queued tick undelivered.
  virtual void Disconnect() = 0;
  /// Queues one tick for the connected handler.
  virtual void PostTick() = 0;
  /// Starts a one-millisecond timer that keeps expiring until StopTimer.
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
  /// Millisecond tick of a monotonic clock (wraps around).
  virtual std::uint32_t TickCount() = 0;

  /// The handler is called again and again while no message is waiting; empty: none.
  virtual void SetIdleHandler(std::function<void()> onIdle) = 0;
  /// Handles every message already queued (input, paint, timers), then returns.
  virtual void ProcessPendingMessages() = 0;
  /// True once the application has started to terminate.
  virtual bool Terminating() = 0;
  /// Reports an exception that escaped a step, the way the application reports errors.
  virtual void HandleException(std::exception_ptr error) = 0;
};

/// Clocks the cadencer reads, and its sleep. The default is the system's: CLOCK_MONOTONIC
/// in nanoseconds (frequency 1e9) and CLOCK_REALTIME as the date-time.
class INuvCadencerClock {
public:
  virtual ~INuvCadencerClock() = default;
  virtual std::int64_t PerformanceCounter() = 0;
  /// Counts per second; 0 when there is no performance counter.
  virtual std::int64_t PerformanceFrequency() = 0;
  /// Present date-time in days since 1899-12-30 (UTC).
  virtual double Now() = 0;
  /// Sleeps `milliseconds` (0: yields the processor).
  virtual void Sleep(int milliseconds) = 0;
};

/// Installs the process-wide message driver (nullptr: none) and returns the previous one.
/// A live ASAP tick chain and the idle handler move to the new driver. Not allowed from
/// inside the tick handling.
INuvMessageDriver* SetNuvMessageDriver(INuvMessageDriver* driver);
INuvMessageDriver* NuvMessageDriver();
/// Called by a cadencer's constructor when no driver is installed: may install one (the
/// platform layer registers a factory that installs its driver when an application exists).
void SetNuvMessageDriverFactory(std::function<void()> installIfPossible);

/// Installs the clock (nullptr: the system clock) and returns the previous one (nullptr
/// when the system clock was in use). The frequency is read here, once.
INuvCadencerClock* SetNuvCadencerClock(INuvCadencerClock* clock);

// ---------------------------------------------------------------------------------------
// Cadencer

enum TNuvCadencerMode : std::uint8_t { cmManual, cmASAP, cmApplicationIdle };
enum TNuvCadencerTimeReference : std::uint8_t { cmRTC, cmPerformanceCounter, cmExternal };

// <X11/Xlib.h> defines CurrentTime as a constant: the class stays declarable after it (a
// program that includes Xlib reaches the property after #undef CurrentTime).
#pragma push_macro("CurrentTime")
#undef CurrentTime
/// Time source of a scene. The scene is referenced and cleared by free notification.
/// Registered with the ASAP tick chain or as the idle handler while it is enabled, has a
/// scene, is not in manual mode and is neither loading nor designed.
class TNuvCadencer : public TComponent {
public:
  explicit TNuvCadencer(TComponent* owner);
  ~TNuvCadencer() override;

  /// One step: progresses the scene by the time elapsed since the last step (capped by
  /// MaxDeltaTime), then raises OnProgress. Ignored while this cadencer's scene progresses.
  void Progress();
  /// Cadencer time now: (raw reference time - origin) * TimeMultiplier; stored in CurrentTime.
  double GetCurrentTime();
  /// Raw time of the TimeReference clock in seconds.
  double GetRawReferenceTime();
  /// The cadencer time computed by the last GetCurrentTime.
  double CurrentTime() const { return FCurrentTime; }

  TNuvScene* Scene() const { return FScene; }
  void SetScene(TNuvScene* value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TNuvCadencerTimeReference TimeReference() const { return FTimeReference; }
  void SetTimeReference(TNuvCadencerTimeReference value) { FTimeReference = value; }
  double TimeMultiplier() const { return FTimeMultiplier; }
  /// Keeps the cadencer time continuous across the change. 0 is refused (it would divide).
  void SetTimeMultiplier(double value);
  bool IsTimeMultiplierStored() const { return FTimeMultiplier != 1.0; }
  double MaxDeltaTime() const { return FMaxDeltaTime; }
  void SetMaxDeltaTime(double value) { FMaxDeltaTime = value; }
  TNuvCadencerMode Mode() const { return FMode; }
  void SetMode(TNuvCadencerMode value);
  /// Milliseconds slept before each step; negative: no sleep.
  int SleepLength() const { return FSleepLength; }
  void SetSleepLength(int value) { FSleepLength = value; }

  /// Raised after the scene has progressed (also with deltaTime 0).
  TNuvProgressEvent OnProgress;

  void Loaded() override;
  /// Number of active Progress calls, negative while the scene is being progressed.
  int ProgressDepth() const { return FProgressDepth; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TASAPHandler;
  void UpdateRegistration();
  void Register();
  void Unregister();

  TNuvScene* FScene = nullptr;
  bool FEnabled = false;
  TNuvCadencerTimeReference FTimeReference = cmPerformanceCounter;
  double FTimeMultiplier = 1.0;
  double FMaxDeltaTime = 0;
  TNuvCadencerMode FMode = cmManual;
  int FSleepLength = -1;

  double FOriginTime = 0;
  double FDisabledSince = 0;
  double FCurrentTime = 0;
  double FLastTime = 0;
  int FProgressDepth = 0;
};
#pragma pop_macro("CurrentTime")

}  // namespace nuv
