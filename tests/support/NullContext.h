// A rendering context with no platform behind it: handles can be allocated and frames
// rendered against the recording GL (RecordingGL.h) without a driver.
#pragma once

#include <memory>

#include <Nuv/NuvContext.h>

class TNullContext : public nuv::TNuvContext {
public:
  ~TNullContext() override { ReleaseBeforeDestruction(); }
  bool IsValid() const override { return FValid; }
  void SwapBuffers() override { ++Swaps; }
  nuv::TNuvDevice OutputDevice() const override { return {}; }
  int Swaps = 0;

protected:
  void PlatformActivate() override {}
  void PlatformDeactivate() override {}
  void PlatformCreate(const nuv::TNuvDevice&) override { FValid = true; }
  void PlatformCreateOffscreen(const nuv::TNuvDevice&, int, int) override { FValid = true; }
  void PlatformShareLists(nuv::TNuvContext*) override {}
  void PlatformRelease() override { FValid = false; }

private:
  bool FValid = false;
};

/// Registers TNullContext with the context manager (once), so buffers of a test binary
/// without a platform context class get one.
/// Registers again after TNuvContextManager::ShutDown emptied the class list.
inline void RegisterNullContextClass() {
  if (!nuv::ContextManager()->IsContextClassRegistered("TNullContext"))
    nuv::ContextManager()->RegisterContextClass("TNullContext", [] { return std::make_unique<TNullContext>(); });
}
