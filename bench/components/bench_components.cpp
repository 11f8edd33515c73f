// Making and freeing many components: an owner with N owned components, a scene object
// with N children (of a registered class and of the program's own), N proxies of one master,
// for N of 1k, 10k and 100k. Prints the time per component for each N, so
// that a cost growing with N (each insertion or removal told to every sibling) shows as a
// per-object time growing with N instead of staying flat. Each case is checked.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <Nuv/NuvScene.h>

using namespace nuv;

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_components: %s\n", what);
  std::exit(1);
}

// Counts the removals it hears of, so that the notifications are checked to still arrive.
class TListener : public TComponent {
public:
  using TComponent::TComponent;
  int Removals = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) ++Removals;
  }
};

// Seconds to free what `build(n)` made, by `free`; the best of `runs`.
template <class Build, class Free> double Time(int n, int runs, Build build, Free free) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto made = build(n);
    const auto start = TClock::now();
    free(made);
    best = std::min(best, std::chrono::duration<double>(TClock::now() - start).count());
  }
  return best;
}

void Report(const char* what, int n, double seconds) {
  std::printf("%-44s %7d  %10.1f ns/object  %9.3f ms\n", what, n, seconds * 1e9 / n, seconds * 1e3);
  std::fflush(stdout);
}

// A program's own scene-object class, registered nowhere.
class TAppObject : public TNuvSceneObject {
public:
  using TNuvSceneObject::TNuvSceneObject;
};

}  // namespace

int main() {
  const int sizes[] = {1'000, 10'000, 100'000};
  for (int n : sizes) {
    const int runs = n >= 100'000 ? 1 : 3;

    // An owner freed with its N components (the owner frees them last first).
    Report("owner freed with its components", n, Time(n, runs, [](int count) {
      auto* owner = new TComponent(nullptr);
      for (int i = 0; i < count; ++i) new TComponent(owner);
      return owner;
    }, [](TComponent* owner) { delete owner; }));

    // The components freed one by one, first first, the owner staying; one listener among
    // them hears every removal.
    {
      TListener* listener = nullptr;
      std::vector<TComponent*> owned;
      TComponent owner(nullptr);
      Report("components freed first first, one listener", n, Time(n, runs, [&](int count) {
        owned.clear();
        listener = new TListener(&owner);
        for (int i = 0; i < count; ++i) owned.push_back(new TComponent(&owner));
        return &owned;
      }, [](std::vector<TComponent*>* list) { for (TComponent* c : *list) delete c; }));
      if (listener->Removals != n) Fail("the listener did not hear every removal");
      delete listener;
    }

    // A scene's objects: N children of the object root, made by CreateChild, of a registered
    // class and of a class of the program's own, which no registry knows.
    const auto madeByCreateChild = [&]<class T>(const char* what, T*) {
      TNuvScene scene(nullptr);
      Report(what, n, Time(n, runs, [&](int) {
            scene.ObjectRoot()->FreeChildren();
            return scene.ObjectRoot();
          }, [&](TNuvBaseSceneObject* root) {
            for (int i = 0; i < n; ++i) root->CreateChild<T>();
          }));
      if (scene.ObjectRoot()->Count() != n) Fail("children missing");
    };
    madeByCreateChild("scene objects made by CreateChild", static_cast<TNuvSceneObject*>(nullptr));
    madeByCreateChild("own-class objects made by CreateChild", static_cast<TAppObject*>(nullptr));

    // N proxies of one master, made and then freed with their scene.
    {
      TNuvScene* scene = nullptr;
      const double made = Time(n, 1, [&](int) {
        scene = new TNuvScene(nullptr);
        return scene->ObjectRoot()->CreateChild<TNuvSceneObject>();
      }, [&](TNuvSceneObject* master) {
        for (int i = 0; i < n; ++i) scene->ObjectRoot()->CreateChild<TNuvProxyObject>()->SetMasterObject(master);
      });
      Report("proxies of one master made", n, made);
      if (scene->ObjectRoot()->Count() != n + 1) Fail("proxies missing");
      auto* last = dynamic_cast<TNuvProxyObject*>(scene->ObjectRoot()->Children(n));
      if (!last || last->MasterObject() != scene->ObjectRoot()->Children(0)) Fail("a proxy lost its master");
      const auto start = TClock::now();
      delete scene;
      Report("proxies of one master freed with the scene", n, std::chrono::duration<double>(TClock::now() - start).count());
    }

    // A scene's objects: N children of the object root, freed by FreeChildren.
    {
      TNuvScene scene(nullptr);
      Report("scene objects freed by FreeChildren", n, Time(n, runs, [&](int count) {
        for (int i = 0; i < count; ++i) scene.ObjectRoot()->CreateChild<TNuvSceneObject>();
        if (scene.ObjectRoot()->Count() != count) Fail("children missing");
        return scene.ObjectRoot();
      }, [](TNuvBaseSceneObject* root) { root->FreeChildren(); }));
      if (scene.ObjectRoot()->Count() != 0 || scene.ObjectRoot()->ComponentCount() != 0) Fail("children left");
    }
  }
  return 0;
}
