// Where scene objects are allocated: TNuvBaseSceneObject's operator new and delete.
#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <new>

#include <Nuv/NuvBaseSceneObject.h>

namespace nuv {

namespace {

// Where scene objects live: consecutive slices of blocks, each size (in 64-byte grains)
// with a list of the slices freed for reuse. The first blocks are small and in ordinary
// pages; once a scene has many objects the blocks are 2 MiB in large pages, so that a walk
// over a hundred thousand objects needs few TLB entries. Blocks are never given back.
// Under AddressSanitizer, objects come from the ordinary heap so that it can watch them.
class TSceneObjectPool {
public:
  void* Allocate(std::size_t size) {
    const std::size_t grains = (size + kGrain - 1) / kGrain, bytes = grains * kGrain;
    if (bytes > kLargeBlock / 8) return ::operator new(size);
    const std::lock_guard<std::mutex> guard(FLock);
    if (grains < FFree.size() && !FFree[grains].empty()) {
      void* p = FFree[grains].back();
      FFree[grains].pop_back();
      return p;
    }
    if (static_cast<std::size_t>(FEnd - FNext) < bytes) NewBlock();
    void* p = FNext;
    FNext += bytes;
    return p;
  }
  void Release(void* p, std::size_t size) noexcept {
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    if (grains * kGrain > kLargeBlock / 8) {
      ::operator delete(p);
      return;
    }
    const std::lock_guard<std::mutex> guard(FLock);
    try {
      if (FFree.size() <= grains) FFree.resize(grains + 1);
      FFree[grains].push_back(p);
    } catch (...) {
      // Without room to note it, the slice is lost; nothing else goes wrong.
    }
  }

private:
  static constexpr std::size_t kGrain = 64;
  static constexpr std::size_t kSmallBlock = 64 << 10, kLargeBlock = 2 << 20;
  static constexpr int kSmallBlocks = 8;  // then scenes are large

  void NewBlock() {
    const bool large = FBlocks >= kSmallBlocks;
    const std::size_t size = large ? kLargeBlock : kSmallBlock;
    auto* block = static_cast<char*>(::operator new(size, std::align_val_t{large ? kLargeBlock : kGrain}));
#ifdef MADV_HUGEPAGE
    if (large) madvise(block, size, MADV_HUGEPAGE);  // a hint: ordinary pages otherwise
#endif
    ++FBlocks;
    FNext = block;
    FEnd = block + size;
  }

  std::mutex FLock;
  std::vector<std::vector<void*>> FFree;
  char *FNext = nullptr, *FEnd = nullptr;
  int FBlocks = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooledObjects = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooledObjects = false;
#else
constexpr bool kPooledObjects = true;
#endif
#else
constexpr bool kPooledObjects = true;
#endif

TSceneObjectPool& SceneObjectPool() {
  static auto* pool = new TSceneObjectPool;  // never destroyed: objects may go at exit
  return *pool;
}

}  // namespace

void* TNuvBaseSceneObject::operator new(std::size_t size) {
  if constexpr (!kPooledObjects) return ::operator new(size);
  return SceneObjectPool().Allocate(size);
}

void TNuvBaseSceneObject::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if constexpr (!kPooledObjects) {
    ::operator delete(p);
    return;
  }
  SceneObjectPool().Release(p, size);
}

}  // namespace nuv
