/*
 * Implements the foundations the engine's objects share: errors and text formatting, streams,
 * tagged binary properties, an ownership tree of components, a class registry, collections and a
 * random generator. Components own one another, and news of insertions and removals travels from
 * an owner down to those listed in its FHearers. Components whose class does nothing with such
 * news are dropped from that list by SettleHearers and ComponentConstructed. Component lists are
 * ordered by insertion stamp, so entries are found by binary search. The class registry and the
 * set of quiet classes are guarded by mutexes; the component lists are not locked here.
 */
#include <Nuv/BaseClasses.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <mutex>
#include <typeindex>
#include <unordered_set>

namespace nuv {

// ---------------------------------------------------------------------------------------
// Exceptions and assertions

EAssertionFailed::EAssertionFailed(std::string text, std::string source, int line, std::string rule)
    : Exception(rule.empty() ? Format("%s (%s, line %d)", text.c_str(), source.c_str(), line)
                             : Format("%s: %s (%s, line %d)", text.c_str(), rule.c_str(), source.c_str(), line)),
      FText(std::move(text)), FSource(std::move(source)), FRule(std::move(rule)), FLine(line) {}

// Cuts a source path down to the unit name shown in assertion messages: "/home/Source/Base/A.cpp"
// becomes "Source/Base/A".
std::string UnitPathFromFile(std::string_view file) {
  std::size_t start = std::string_view::npos;
  for (std::string_view root : {"Source/", "planet/"}) {
    const auto at = file.rfind(root);
    // The root found furthest right wins, and it must be a whole folder name: "MySource/" does not
    // count, as no slash stands before "Source/".
    if (at != std::string_view::npos && (start == std::string_view::npos || at > start) &&
        (at == 0 || file[at - 1] == '/'))
      start = at;
  }
  if (start == std::string_view::npos) {
    // Without a known root only the file name is kept.
    const auto slash = file.rfind('/');
    start = slash == std::string_view::npos ? 0 : slash + 1;
  }
  std::string_view unit = file.substr(start);
  const auto dot = unit.rfind('.');
  const auto lastSlash = unit.rfind('/');
  // A dot counts only in the last part, so a folder such as "a.b" is not cut.
  if (dot != std::string_view::npos && (lastSlash == std::string_view::npos || dot > lastSlash))
    unit = unit.substr(0, dot);
  return std::string(unit);
}

void RaiseAssertion(std::string_view text, const char* file, int line, std::string_view rule) {
  throw EAssertionFailed(std::string(text), UnitPathFromFile(file), line, std::string(rule));
}

std::string ExceptionMessage(std::exception_ptr error) {
  try {
    // Rethrowing is the way to reach the object behind the pointer. A null pointer, or something
    // not derived from std::exception, ends in the general text.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception";
}

// Formats in two passes, the first only measuring the length. Each pass uses up its argument list,
// hence the copy. A formatting error gives an empty string.
std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string result(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is the terminating zero, which falls on the string's own terminator.
  if (n > 0) std::vsnprintf(result.data(), result.size() + 1, fmt, args);
  va_end(args);
  return result;
}

// ---------------------------------------------------------------------------------------
// Objects

std::string TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

// Gives "TComponent" for nuv::TComponent. When demangling fails, the compiler's raw name is used.
// The demangled text is allocated with malloc, so it is released with free.
std::string ClassNameOf(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
  // Class names are unqualified, as the streams and messages use them.
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Reached when the destination's class has no rule of its own for this source: the source is then
// asked to write itself into the destination. Either class can therefore supply the conversion.
void TPersistent::Assign(TPersistent* source) {
  if (source) {
    source->AssignTo(this);
    return;
  }
  throw EConvertError(Format("Cannot assign a %s to a %s", "nil", ClassName().c_str()));
}

// Built from the top owner down: below an owner whose path is "A", a TItem gives "A.TItem". An
// owner with an empty path adds no dot.
std::string TPersistent::GetNamePath() const {
  std::string result = ClassName();
  if (const TPersistent* owner = GetOwner()) {
    const std::string path = owner->GetNamePath();
    if (!path.empty()) result = path + "." + result;
  }
  return result;
}

// The end of the exchange begun by Assign: neither class knew how to convert.
void TPersistent::AssignTo(TPersistent* dest) {
  throw EConvertError(Format("Cannot assign a %s to a %s", ClassName().c_str(),
                             dest ? dest->ClassName().c_str() : "nil"));
}

// ---------------------------------------------------------------------------------------
// Streams

std::int64_t TStream::Size() {
  // Measured by seeking to the end, so the position is put back before returning.
  const std::int64_t pos = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // Read may return fewer bytes than asked; here that is an error. A count of zero or less does
  // nothing.
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = Size();
  // The position may lie past the end after a seek; that reads as end of data.
  if (count <= 0 || FPos >= size) return 0;
  const std::int64_t n = std::min(count, size - FPos);
  std::memcpy(buffer, FData.data() + FPos, static_cast<std::size_t>(n));
  FPos += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::size_t end = static_cast<std::size_t>(FPos + count);
  // A gap left by seeking past the end is filled with zeros: with 3 bytes held and position 5,
  // writing 2 gives 7 bytes, where bytes 3 and 4 are zero.
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPos, buffer, static_cast<std::size_t>(count));
  FPos += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPos;
  if (origin == TSeekOrigin::soEnd) base = Size();
  // A position before the start becomes 0, whereas TFileStream::Seek refuses it with -1.
  FPos = std::max<std::int64_t>(0, base + offset);
  return FPos;
}

// TFileStream lives with the other file operations, in ApplicationFileIO.cpp.

// ---------------------------------------------------------------------------------------
// Binary properties

void TBinaryPropertyWriter::WriteEnd() {
  // A zero where the next name's length would stand ends the list; no entry can begin with it,
  // since empty names are refused.
  const std::uint8_t zero = 0;
  FStream.WriteBuffer(&zero, 1);
}

void TBinaryPropertyWriter::DefineBinaryProperty(const std::string& name, const TStreamProc& /*readData*/,
                                                 const TStreamProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  const std::string full = FPrefix + name;
  // The length is stored in one byte, so the name with its prefix must have 1 to 255 characters.
  if (full.empty() || full.size() > 255)
    throw EWriteError(Format("Invalid property name \"%s\"", full.c_str()));
  // Collected in memory first, because the size stands before the bytes. If writeData throws,
  // nothing of this entry has reached the stream.
  TMemoryStream payload;
  writeData(payload);
  const std::string& bytes = payload.Bytes();
  if (bytes.size() > 0x7FFFFFFFu) throw EWriteError(Format("Property %s is too large", full.c_str()));
  const auto n = static_cast<std::uint32_t>(bytes.size());
  std::string entry;
  // One length byte, the name, the tag with four size bytes, then the payload: "Data" with 300
  // bytes takes 1 + 4 + 5 + 300 = 310.
  entry.reserve(1 + full.size() + 5 + bytes.size());
  entry += static_cast<char>(full.size());
  entry += full;
  entry += '\x0A';  // binary value tag
  // Lowest byte first: 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) entry += static_cast<char>((n >> (8 * i)) & 0xFF);
  entry += bytes;
  FStream.WriteBuffer(entry.data(), static_cast<std::int64_t>(entry.size()));
}

// Reads entries until the zero byte. For each one the object declares its properties again, and
// the declaration whose name matches takes the payload, so the order of entries need not follow
// the order of declarations.
void TBinaryPropertyReader::ReadProperties(TPersistent& object) {
  const std::int64_t size = FStream.Size();
  auto fail = [](const char* text, std::int64_t at) {
    throw EReadError(Format("%s at byte offset %lld", text, static_cast<long long>(at)));
  };
  for (;;) {
    // The start of the entry, reported by the errors below wherever in the entry they arise.
    const std::int64_t at = FStream.Position();
    std::uint8_t len = 0;
    if (FStream.Read(&len, 1) != 1) fail("Stream read error", at);
    if (len == 0) return;
    if (len > size - FStream.Position()) fail("Stream read error", at);
    std::string name(len, '\0');
    FStream.ReadBuffer(name.data(), len);
    std::uint8_t head[5];
    if (FStream.Read(head, 5) != 5) fail("Stream read error", at);
    if (head[0] != 0x0A) fail("Invalid property value", at);
    const std::uint32_t n = head[1] | (std::uint32_t{head[2]} << 8) | (std::uint32_t{head[3]} << 16) |
                            (std::uint32_t{head[4]} << 24);
    // Checked against what is left before any memory is taken, so a damaged size cannot ask for up
    // to 4 GB.
    if (static_cast<std::int64_t>(n) > size - FStream.Position()) fail("Stream read error", at);
    FCurrentPayload.assign(n, '\0');
    FStream.ReadBuffer(FCurrentPayload.data(), n);
    FCurrentName = std::move(name);
    FHandled = false;
    object.DefineProperties(*this);
    // No declaration claimed the entry. It is an error and not skipped, so unknown data does not
    // vanish silently.
    if (!FHandled)
      throw EReadError(Format("Property %s does not exist at byte offset %lld", FCurrentName.c_str(),
                              static_cast<long long>(at)));
  }
}

void TBinaryPropertyReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                                 const TStreamProc& /*writeData*/, bool /*hasData*/) {
  // Compares prefix and name in place, without joining them. The lengths are checked first, so a
  // name that merely begins the same does not match.
  if (FHandled || !readData || FCurrentName.size() != FPrefix.size() + name.size() ||
      FCurrentName.compare(0, FPrefix.size(), FPrefix) != 0 ||
      FCurrentName.compare(FPrefix.size(), std::string::npos, name) != 0)
    return;
  // Set before the payload is moved out: a second declaration of the same name would otherwise
  // receive an emptied one.
  FHandled = true;
  TMemoryStream payload(std::move(FCurrentPayload));
  readData(payload);
}

// ---------------------------------------------------------------------------------------
// Components

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Linked components are told first, while the owner and the owned components are still in place.
  // The derived parts of this object are already gone, so virtual calls on it reach the versions
  // of this class.
  SendFreeNotifications();
  // Owned components go last first, each removing itself from this list.
  while (!FComponents.empty()) {
    // Deleting the last component shortens the list through RemoveComponent. A null left at the
    // end by an earlier removal is cleared by compacting instead, or the loop would not advance.
    if (TComponent* last = FComponents.back())
      delete last;
    else
      CompactComponents();
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

namespace {
// Takes `c` out of a list of free-notification links, where it is at most once. Searched
// from the back: components are mostly freed last first, so the newest link goes first.
bool Unlink(std::vector<TComponent*>& links, const TComponent* c) {
  const auto at = std::find(links.rbegin(), links.rend(), c);
  if (at == links.rend()) return false;
  // A reverse iterator's base() points one past its element, so it is advanced once to erase the
  // element itself.
  links.erase(std::next(at).base());
  return true;
}
}  // namespace

void TComponent::SendFreeNotifications() {
  FComponentState |= csDestroying;
  // The list is read afresh each turn, because a handler may add or drop links. Both sides of a
  // link are gone before its handler runs.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Unlink(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError("Invalid list index");
  // Empty slots left by removals are squeezed out first, so the index counts live components only.
  // The lists may change although the method is const.
  CompactComponents();
  return FComponents[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components have an empty name, which must not match. Only directly owned components
  // are searched, and the earliest inserted match wins.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (c && c->FName == name) return c;
  return nullptr;
}

namespace {
// Shared by all owners and only ever raised, so a stamp is not used twice; the first one given is
// 1.
std::atomic<std::uint64_t> vNextStamp{0};

// The classes whose Notification is TComponent's (see NoteNotificationClass).
struct QuietClasses {
  std::mutex lock;
  std::unordered_set<std::type_index> types{std::type_index(typeid(TComponent))};
};
QuietClasses& TheQuietClasses() {
  // Built on first use, so classes can be noted while other static objects are still being
  // constructed.
  static QuietClasses q;
  return q;
}
bool IsQuietClass(const std::type_info& type) {
  auto& q = TheQuietClasses();
  const std::lock_guard guard(q.lock);
  return q.types.count(std::type_index(type)) != 0;
}
}  // namespace

// Holds for the exact type only: a class derived from a noted one is still treated as hearing
// until it is noted itself.
void TComponent::NoteQuietClass(const std::type_info& type) {
  auto& q = TheQuietClasses();
  const std::lock_guard guard(q.lock);
  q.types.insert(std::type_index(type));
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  // Leaving the old owner comes first, with its removal notices, so a component is in one owner's
  // list at a time.
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  component->FStamp = ++vNextStamp;
  FComponents.push_back(component);  // the newest stamp goes last, here and in FHearers
  FComponentStamps.push_back(component->FStamp);
  component->FOwner = this;
  // Its class is not known yet (it may still be in its constructor): it hears until the
  // check proves otherwise.
  FHearers.push_back(component);
  component->FHearing = true;
  // The stamp is kept, not the pointer: the component may be gone by the time the check is made,
  // and a stamp can be looked up without touching it.
  FPending.push_back(component->FStamp);
  // The owners above must pass news down to here, or the new component would not be reached.
  BecomeHearer();
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  // Sent while the component is still in the list and still has its owner; Remove takes it out at
  // the end.
  Notification(component, TOperation::opRemove);
  // The owners passed over the quiet components; those below this owner (not below the
  // one leaving) that are linked to it still hear, as the removal would have reached them.
  // Each one told drops its link; one that a handler frees meanwhile has left the list.
  const std::vector<TComponent*> linked = component->FFreeNotifies;
  for (TComponent* c : linked) {
    if (c == this || c->FHearing) continue;  // this owner did, and the hearers have heard
    // Climbs from the linked component until it meets this owner, the leaving component or the
    // top. Only the first case is told; one below the leaving component goes away with it.
    const TComponent* above = c->FOwner;
    while (above && above != this && above != component) above = above->FOwner;
    if (above != this) continue;
    const auto& now = component->FFreeNotifies;
    if (std::find(now.begin(), now.end(), c) != now.end()) c->Notification(component, TOperation::opRemove);
  }
  Remove(component);
}

// Takes the component out of both lists without notices. The stamp finds its slot by binary
// search, and the slot is compared before use.
void TComponent::Remove(TComponent* component) {
  const auto at = static_cast<std::size_t>(
      std::lower_bound(FComponentStamps.begin(), FComponentStamps.end(), component->FStamp) -
      FComponentStamps.begin());
  if (at < FComponents.size() && FComponents[at] == component) {
    if (at + 1 == FComponents.size()) {
      FComponents.pop_back();
      FComponentStamps.pop_back();
    } else {
      // Only the pointer is cleared. The stamp stays, so the list remains sorted for later
      // searches and nothing has to be shifted.
      FComponents[at] = nullptr;
      // Compacts when more than half the slots are empty: with 10 slots the fifth gives 10, not
      // above 10, and the sixth gives 12. The cost is thus spread over many removals.
      if (++FRemovedCount * 2 > FComponents.size()) CompactComponents();
    }
  }
  const auto place = HearerPlace(component->FStamp);
  const bool heard = place != FHearers.end() && *place == component;
  if (heard) FHearers.erase(place);
  component->FHearing = false;
  component->FOwner = nullptr;
  // With no hearer left below, this component may itself have become quiet.
  if (heard && FHearers.empty()) RecheckAsHearer();
}

void TComponent::CompactComponents() const {
  if (FRemovedCount == 0) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < FComponents.size(); ++i) {
    if (!FComponents[i]) continue;
    // Packs in place: the write index never passes the read index. Pointers and stamps move
    // together, so slot i of one list still belongs to slot i of the other.
    FComponents[kept] = FComponents[i];
    FComponentStamps[kept++] = FComponentStamps[i];
  }
  FComponents.resize(kept);
  FComponentStamps.resize(kept);
  FRemovedCount = 0;
}

// The first entry with this stamp or a higher one. It may be the end or another component, so a
// caller looking for a particular one must compare.
std::vector<TComponent*>::iterator TComponent::HearerPlace(std::uint64_t stamp) {
  return std::lower_bound(FHearers.begin(), FHearers.end(), stamp,
                          [](const TComponent* c, std::uint64_t s) { return c->FStamp < s; });
}

void TComponent::BecomeHearer() {
  // The climb ends at the first component that already hears, since the owners above it were
  // listed when it began to. An older component may come back between newer ones, hence the sorted
  // insertion.
  for (TComponent* c = this; c->FOwner && !c->FHearing; c = c->FOwner) {
    auto& owner = *c->FOwner;
    owner.FHearers.insert(owner.HearerPlace(c->FStamp), c);
    c->FHearing = true;
  }
}

void TComponent::RecheckAsHearer() {
  // Only queues the question; the owner answers it in its next SettleHearers.
  if (FOwner && FHearing) FOwner->FPending.push_back(FStamp);
}

// Decides which queued components can be left out of later notices. `skip`, the one being removed,
// stays queued: its destructor may be running, when typeid no longer gives its full class.
void TComponent::SettleHearers(TComponent* skip) {
  if (FPending.empty()) return;
  std::vector<std::uint64_t> pending;
  // Taken out whole, so entries queued while the loop runs are kept for the next call.
  pending.swap(FPending);
  bool quiet = false;
  for (const std::uint64_t stamp : pending) {
    const auto place = HearerPlace(stamp);
    if (place == FHearers.end() || (*place)->FStamp != stamp) continue;  // gone, or found quiet
    TComponent* c = *place;
    if (c == skip) {
      FPending.push_back(stamp);
      continue;
    }
    // What lies below is settled first, because a component of a quiet class must still hear as
    // long as something under it does.
    c->SettleHearers(nullptr);
    if (c->FHearing && c->FHearers.empty() && IsQuietClass(typeid(*c))) {
      c->FHearing = false;
      quiet = true;
    }
  }
  // In one pass: the list stays sorted, and erasing one by one would be quadratic.
  if (quiet) std::erase_if(FHearers, [](const TComponent* c) { return !c->FHearing; });
}

// Makes the check at once instead of waiting for the next removal. The component must be fully
// constructed, since typeid gives its final class only then.
void TComponent::ComponentConstructed(TComponent* component) {
  if (!component || component->FOwner != this || !component->FHearing) return;
  component->SettleHearers(nullptr);
  if (!component->FHearers.empty() || !IsQuietClass(typeid(*component))) return;
  // The newest component is last in FHearers (and its stamp last in FPending): taken out at
  // no cost.
  const auto place = HearerPlace(component->FStamp);
  if (place == FHearers.end() || *place != component) return;
  FHearers.erase(place);
  component->FHearing = false;
  // The queued check has been made. A stamp elsewhere in the queue may stay: SettleHearers passes
  // over stamps it no longer finds.
  if (!FPending.empty() && FPending.back() == component->FStamp) FPending.pop_back();
}

// Either side may go first, and the other is then told. Asking twice adds no second link, so
// removing one entry from each list is enough.
void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // Links are kept both ways, so the shorter list tells whether this one exists (a master
  // may have a link to each of many proxies).
  auto& back = component->FFreeNotifies;
  const bool linked = FFreeNotifies.size() <= back.size()
                          ? std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) != FFreeNotifies.end()
                          : std::find(back.begin(), back.end(), this) != back.end();
  if (!linked) {
    FFreeNotifies.push_back(component);
    back.push_back(this);
  }
  FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  // The shorter list first: when the link is not there, it is not in the other either.
  auto& back = component->FFreeNotifies;
  if (FFreeNotifies.size() <= back.size()) {
    if (Unlink(FFreeNotifies, component)) Unlink(back, this);
  } else if (Unlink(back, this)) {
    Unlink(FFreeNotifies, component);
  }
}

void TComponent::Loaded() { FComponentState &= ~(csLoading | csReading); }

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
}

// An override has to call this version, or the components below hear nothing and the link to a
// removed component stays.
void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component) {
    RemoveFreeNotification(component);
    // Only on removals: insertions come from constructors, whose classes are not final yet.
    SettleHearers(component);
  }
  // The owned components that may hear it, in order (those known to do nothing with it
  // are left out), as a list of its own: a handler may free or re-parent components
  // while we walk.
  const std::vector<TComponent*> owned = FHearers;
  for (TComponent* c : owned)
    if (c != component) c->Notification(component, operation);
}

// ---------------------------------------------------------------------------------------
// Class registry

namespace {
struct Registry {
  std::mutex lock;
  // std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, TPersistentClassInfo, std::less<>> classes;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}
}  // namespace

void RegisterClass(const std::string& name, std::function<std::unique_ptr<TPersistent>()> create) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  // A name registered again replaces its entry in place, so pointers handed out earlier then show
  // the new data.
  r.classes[name] = TPersistentClassInfo{name, std::move(create)};
}

// The pointer is used after the lock is released. Map entries do not move when others come and go,
// so it holds until this name is unregistered.
const TPersistentClassInfo* FindClass(std::string_view name) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  const auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : &it->second;
}

const TPersistentClassInfo& GetClass(std::string_view name) {
  if (const auto* info = FindClass(name)) return *info;
  // A string_view need not end in a zero, so its length is passed along.
  throw EClassNotFound(Format("Class %.*s not found", static_cast<int>(name.size()), name.data()));
}

void UnRegisterClass(std::string_view name) {
  auto& r = TheRegistry();
  std::lock_guard guard(r.lock);
  const auto it = r.classes.find(name);
  if (it != r.classes.end()) r.classes.erase(it);
}

// ---------------------------------------------------------------------------------------
// Collections

int TCollectionItem::Index() const {
  // Searched for on each call and not stored, so Move and Delete have nothing to renumber; -1
  // without a collection.
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i)
    if (FCollection->Items(i) == this) return i;
  return -1;
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FItems[static_cast<std::size_t>(index)].get();
}

TCollectionItem* TCollection::Add() {
  FItems.push_back(NewItem());
  TCollectionItem* item = FItems.back().get();
  // Called once the item is in the list, so an Update handler finds it there.
  Changed();
  return item;
}

void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TCollection::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count()) throw EListError("Invalid list index");
  if (from == to) return;
  auto item = std::move(FItems[static_cast<std::size_t>(from)]);
  FItems.erase(FItems.begin() + from);
  // `to` is the item's final index: moving 0 to 2 in A B C D leaves B C D, then gives B C A D.
  FItems.insert(FItems.begin() + to, std::move(item));
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TCollection::EndUpdate() {
  // Updates nest: with two open, the inner close leaves 1 and Changed does nothing; the outer
  // close reaches 0 and updates once.
  if (FUpdateCount > 0) --FUpdateCount;  // an unbalanced close must not mute the collection for good
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TCollection*>(source);
  // A source that is not a collection, or is null, goes the general way through AssignTo or its
  // error.
  if (!src) return TPersistent::Assign(source);
  // Clearing below would empty the source as well.
  if (src == this) return;
  BeginUpdate();
  try {
    Clear();
    Reserve(src->Count());
    for (int i = 0; i < src->Count(); ++i) Add()->Assign(src->Items(i));
  } catch (...) {
    // The count must come down on this way out too, or later changes would not reach Update. Items
    // copied before the error stay.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---------------------------------------------------------------------------------------
// Random numbers

namespace {
// Zero-initialised before any dynamic initialisation, so draws made at start-up see the
// documented first state.
std::uint32_t gRandomState = 0;
}  // namespace

// A linear congruential step modulo 2^32, the wrap coming from unsigned arithmetic. Dividing by
// 2^32 keeps the result from 0 up to but not including 1. From state 0 the first draws have states
// 1 and 134775814, the second giving about 0.0314.
double Random() {
  gRandomState = gRandomState * 134775813u + 1u;
  return static_cast<double>(gRandomState) * (1.0 / 4294967296.0);
}

// Reads the state without advancing it, so looking does not disturb the sequence.
std::uint32_t RandomState() { return gRandomState; }

}  // namespace nuv
