// The small component layer the engine is built on: exceptions, always-on assertions,
// persistent objects with Assign, components with ownership, names, state, free
// notification and Loaded, streams, and the class registry.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Exceptions

/// Root of every exception the engine raises; Message() is the user-facing text.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

/// Conversion failures, among them "Cannot assign a %s to a %s".
class EConvertError : public Exception { using Exception::Exception; };
/// File and text input failures; the message names the file (and line where there is one).
class EInOutError : public Exception { using Exception::Exception; };
/// Index out of range on a list ("Invalid list index").
class EListError : public Exception { using Exception::Exception; };
/// Unknown class name in the registry ("Class %s not found").
class EClassNotFound : public Exception { using Exception::Exception; };
/// Stream reading failures.
class EReadError : public Exception { using Exception::Exception; };
/// Stream writing failures.
class EWriteError : public Exception { using Exception::Exception; };
/// Invalid property values ("Invalid property value").
class EPropertyError : public Exception { using Exception::Exception; };

/// A broken precondition. Message() is "<text> (<source path>, line <n>)", or
/// "<text>: <rule> (<source path>, line <n>)" when the assertion names the rule broken.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(std::string text, std::string source, int line, std::string rule = {});
  const std::string& Text() const { return FText; }
  /// The rule that was broken, in words (empty when the assertion names none).
  const std::string& Rule() const { return FRule; }
  /// Unit path without extension, for example "Source/NuvScene" or "Source/Base/Geometry".
  const std::string& Source() const { return FSource; }
  int Line() const { return FLine; }

private:
  std::string FText, FSource, FRule;
  int FLine;
};

/// Turns a compiler file path into the unit path the assertions report: the part from the
/// last "Source/" or "planet/" on, without extension.
std::string UnitPathFromFile(std::string_view file);

[[noreturn]] void RaiseAssertion(std::string_view text, const char* file, int line, std::string_view rule = {});

/// The file an assertion names: the file it stands in. A unit of a family whose assertions
/// name the family's unit redefines it after its includes, for its own code only.
#define NUV_ASSERTION_FILE __FILE__
/// Always-on assertions, also in release builds. NUV_ASSERT reports "Assertion failure";
/// NUV_ASSERT_RULE reports it with the rule broken ("Assertion failure: the count must not
/// be negative (Source/Base/VectorLists, line 17)"), its Text() still "Assertion failure".
#define NUV_ASSERT(cond)                                                             \
  do {                                                                               \
    if (!(cond)) ::nuv::RaiseAssertion("Assertion failure", NUV_ASSERTION_FILE, __LINE__);\
  } while (0)
#define NUV_ASSERT_RULE(cond, rule)                                                  \
  do {                                                                               \
    if (!(cond)) ::nuv::RaiseAssertion("Assertion failure", NUV_ASSERTION_FILE, __LINE__, (rule)); \
  } while (0)
#define NUV_ASSERT_MSG(cond, text)                                                   \
  do {                                                                               \
    if (!(cond)) ::nuv::RaiseAssertion((text), NUV_ASSERTION_FILE, __LINE__);             \
  } while (0)

/// The message of a caught exception ("Unknown exception" for one that is not a std::exception).
std::string ExceptionMessage(std::exception_ptr error);

/// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------
// Objects

/// Root of the class tree: virtual destruction and the class name for messages and streams.
class TObject {
public:
  virtual ~TObject() = default;
  /// The class's own name, for example "TNuvSphere" (derived from the C++ type).
  std::string ClassName() const;
};

/// The unqualified class name of a C++ type, as TObject::ClassName reports it.
std::string ClassNameOf(const std::type_info& type);

using TNotifyEvent = std::function<void(TObject* sender)>;

class TFiler;

/// An object that can copy another's state. Assign asks the source to AssignTo when it
/// does not know the pair; the base AssignTo raises "Cannot assign a %s to a %s".
class TPersistent : public TObject {
public:
  virtual void Assign(TPersistent* source);
  /// The object whose name path and change signals this one belongs to; none by default.
  virtual TPersistent* GetOwner() const { return nullptr; }
  /// Designer-style path: the class name, after the owner's path and "." when it has one.
  virtual std::string GetNamePath() const;
  /// Declares binary (and other non-published) properties to a filer.
  virtual void DefineProperties(TFiler& /*filer*/) {}

protected:
  virtual void AssignTo(TPersistent* dest);
};

// ---------------------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

/// A byte stream. Read returns the count actually read; ReadBuffer raises EReadError
/// ("Stream read error") when fewer bytes are available.
class TStream : public TObject {
public:
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  /// Ends writing: a file stream made with fmCreate puts the file it wrote in place of its
  /// target (raising EWriteError with the system's reason when it cannot); other streams
  /// have nothing to do.
  virtual void Commit() {}
};

/// A growable stream in memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  const std::string& Bytes() const { return FData; }
  void Clear() { FData.clear(); FPos = 0; }

private:
  std::string FData;
  std::int64_t FPos = 0;
};

/// File open modes of TFileStream.
enum class TFileMode { fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate };

class TAtomicFileWriter;

/// A stream on a file. Failing to open raises EInOutError naming the file and the system's
/// reason; a path that is not a regular file is refused without blocking ("FILE: is a named
/// pipe", "is a directory", "is a device", "is a socket"). Read-only streams keep the size
/// the file had when opened: a file that shrinks under them raises "FILE: changed while
/// read" instead of ending early. fmCreate writes a new file beside the target, put in its
/// place by Commit (see TAtomicFileWriter); a stream freed without Commit commits unless an
/// exception is passing through, and the target is left as it was when that fails.
/// Write errors raise EWriteError naming the file and the reason.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, TFileMode mode);
  /// A read-only stream on a descriptor from OpenFileForReading, which it closes.
  TFileStream(const std::string& fileName, int readHandle);
  ~TFileStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void Commit() override;
  const std::string& FileName() const { return FFileName; }
  /// Read-only streams: raises "FILE: changed while read" when the file's size or
  /// modification time is no longer what it was when opened.
  void CheckUnchanged() const;

private:
  std::string FFileName;
  int FHandle = -1;
  TFileMode FMode;
  std::int64_t FPos = 0;
  std::int64_t FSize = 0;      // read-only streams: the size at opening
  std::int64_t FModified = 0;  // read-only streams: modification time at opening (ns)
  std::unique_ptr<TAtomicFileWriter> FWriter;  // fmCreate
  int FUncaught = 0;           // exceptions in flight when made
};

/// Receives the binary properties an object declares in DefineProperties. The reader gets
/// a stream holding just the property's payload; the writer writes the payload.
class TFiler {
public:
  using TStreamProc = std::function<void(TStream& stream)>;
  virtual ~TFiler() = default;
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;
};

/// Writes the binary properties an object declares as component-stream entries: the
/// property name (prefix + name) as a length byte and its bytes, then the value tag 10, a
/// 32-bit little-endian length and the payload. Properties whose hasData is false are
/// skipped. WriteEnd closes the property list with a zero byte.
class TBinaryPropertyWriter : public TFiler {
public:
  explicit TBinaryPropertyWriter(TStream& stream, std::string prefix = {})
      : FStream(stream), FPrefix(std::move(prefix)) {}
  void WriteProperties(TPersistent& object) { object.DefineProperties(*this); }
  void WriteEnd();
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

private:
  TStream& FStream;
  std::string FPrefix;
};

/// Reads entries written by TBinaryPropertyWriter up to the closing zero byte and feeds
/// each payload to the object's binary property of that name. A name the object does not
/// declare, a value that is not binary, or a length beyond the bytes left raises EReadError
/// with the byte offset of the entry; nothing is allocated beyond what the stream holds.
class TBinaryPropertyReader : public TFiler {
public:
  explicit TBinaryPropertyReader(TStream& stream, std::string prefix = {})
      : FStream(stream), FPrefix(std::move(prefix)) {}
  void ReadProperties(TPersistent& object);
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

private:
  TStream& FStream;
  std::string FPrefix;
  std::string FCurrentName;     // the entry being dispatched
  std::string FCurrentPayload;
  bool FHandled = false;
};

// ---------------------------------------------------------------------------------------
// Components

enum TComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csFreeNotification = 1u << 5,
};
using TComponentState = std::uint32_t;

enum class TOperation { opInsert, opRemove };

/// A named object with an owner. The owner frees the components it owns (last first) when
/// it is freed; components that asked for free notification hear of each other's removal
/// through Notification, the one mechanism that clears references to a freed component.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  /// A component's name path is its Name.
  std::string GetNamePath() const override { return FName; }
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name) { FName = name; }
  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }

  int ComponentCount() const { return static_cast<int>(FComponents.size() - FRemovedCount); }
  TComponent* Components(int index) const;
  TComponent* FindComponent(std::string_view name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  /// Tells every component that asked for free notification that this one is going, now.
  /// Derived destructors call it first, so that the listeners still see a whole object of
  /// the derived class; the base destructor then has no one left to tell.
  void SendFreeNotifications();
  /// Ask to be told (Notification with opRemove) when `component` is freed. Symmetric.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  /// True when T (exactly) handles Notification as TComponent does: it neither overrides
  /// it nor derives from a class that does.
  template <class T> static constexpr bool InheritsNotification() {
    if constexpr (requires { &T::Notification; })
      return std::is_same_v<decltype(&T::Notification), void (TComponent::*)(TComponent*, TOperation)>;
    else
      return false;
  }
  /// Lets owners skip the notifications that components of exactly class T cannot hear
  /// (when they have no free-notification links and own none that hear); nothing for a
  /// class that handles Notification itself. Scene-object classes are noted when registered.
  template <class T> static void NoteNotificationClass() {
    if constexpr (InheritsNotification<T>()) NoteQuietClass(typeid(T));
  }
  /// Lets owners skip components of exactly class `type` as they skip quiet ones: its
  /// Notification reacts only to the removal of a component it is linked to by
  /// FreeNotification, and otherwise does as TComponent's (which it calls). A removal still
  /// reaches such a component when it is linked to the component removed.
  static void NoteLinksOnlyClass(const std::type_info& type) { NoteQuietClass(type); }

  /// Marks the component as being loaded; Loaded() clears the flag. Used by code that
  /// builds components from a declaration and then finishes them.
  void BeginLoading() { FComponentState |= csLoading | csReading; }
  virtual void Loaded();
  void SetDesigning(bool value);

protected:
  /// Tells this owner that `component`, one of its own, is fully constructed: whether it
  /// can hear notifications is settled now rather than at the next removal, so that an
  /// owner making many quiet components does not tell each insertion to all of them.
  /// Only for a component whose constructor has returned (its class is final then).
  void ComponentConstructed(TComponent* component);
  /// Called when `component` is inserted into or removed from this owner, or when a
  /// component this one asked about is freed. The base forwards removals to the owned
  /// components.
  virtual void Notification(TComponent* component, TOperation operation);

private:
  void Remove(TComponent* component);
  static void NoteQuietClass(const std::type_info& type);
  /// Puts this component, and each owner above it that is not yet, among its owner's hearers.
  void BecomeHearer();
  /// Asks the owner to check again whether this component still hears.
  void RecheckAsHearer();
  /// Takes out of FHearers the pending components that hear nothing (but `skip`).
  void SettleHearers(TComponent* skip);
  /// Drops the nulls of FComponents.
  void CompactComponents() const;
  /// Where the component with `stamp` is or would go in FHearers.
  std::vector<TComponent*>::iterator HearerPlace(std::uint64_t stamp);

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState = 0;
  // Owned, in the order they were inserted (so by stamp, FComponentStamps beside). A
  // component removed from within leaves a null until the next compaction, so that
  // freeing many in any order stays linear.
  mutable std::vector<TComponent*> FComponents;
  mutable std::vector<std::uint64_t> FComponentStamps;
  mutable std::size_t FRemovedCount = 0;
  std::vector<TComponent*> FFreeNotifies;   // referenced both ways
  // The owned components Notification passes a notification on to, by insertion stamp
  // (so in FComponents' order): all but those known to do nothing with it, i.e. of a quiet
  // class and without hearers of their own (a removal reaches those linked to the
  // component removed directly: see RemoveComponent). A component joins on insertion and
  // when it gains a hearer; FPending (stamps) lists those to check, which the next removal
  // this owner passes on does.
  std::vector<TComponent*> FHearers;
  std::vector<std::uint64_t> FPending;
  std::uint64_t FStamp = 0;      // given by the owner on insertion
  bool FHearing = false;         // among the owner's FHearers
};

// ---------------------------------------------------------------------------------------
// Class registry

/// A registered class: its name and a factory for classes that can be made from nothing.
struct TPersistentClassInfo {
  std::string Name;
  std::function<std::unique_ptr<TPersistent>()> Create;  // may be empty
};

/// Registers a class by name (a later registration of the same name replaces it).
void RegisterClass(const std::string& name, std::function<std::unique_ptr<TPersistent>()> create);
template <class T> void RegisterClass(const std::string& name) {
  RegisterClass(name, [] { return std::unique_ptr<TPersistent>(new T()); });
}
/// Registers T under its own class name (ClassNameOf), made by new T().
template <class T> void RegisterClass() { RegisterClass<T>(ClassNameOf(typeid(T))); }
/// Registers the component class T under its own class name, made with no owner.
template <class T> void RegisterComponentClass() {
  RegisterClass(ClassNameOf(typeid(T)), [] { return std::unique_ptr<TPersistent>(new T(nullptr)); });
}
/// The registered class, or nullptr.
const TPersistentClassInfo* FindClass(std::string_view name);
/// The registered class, or EClassNotFound "Class %s not found".
const TPersistentClassInfo& GetClass(std::string_view name);
void UnRegisterClass(std::string_view name);

// ---------------------------------------------------------------------------------------
// Collections

class TCollection;

/// One item of a TCollection, which owns it. Items are made by their collection's Add.
class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* collection) : FCollection(collection) {}
  TCollection* Collection() const { return FCollection; }
  /// Position in the collection, -1 when it holds no such item.
  int Index() const;
  /// The text a property editor shows; the class name unless overridden.
  virtual std::string GetDisplayName() const { return ClassName(); }
  TPersistent* GetOwner() const override;

private:
  TCollection* FCollection;
};

/// An ordered list of items of one class; owns its items. Assign from another collection
/// replaces the items by copies (Add, then the item's Assign) inside one update block.
/// Adding, deleting, moving and clearing items report Update(nullptr) unless an update
/// block is open; closing the outermost block reports it once.
class TCollection : public TPersistent {
public:
  TCollection() = default;
  ~TCollection() override = default;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  /// Raises EListError ("Invalid list index") outside 0..Count-1.
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();
  void Delete(int index);
  /// Moves the item at `from` to position `to` (EListError outside 0..Count-1).
  void Move(int from, int to);
  void Clear();
  /// Makes room for n items without adding any.
  void Reserve(int n) { FItems.reserve(static_cast<std::size_t>(n > 0 ? n : 0)); }
  void Assign(TPersistent* source) override;
  void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

protected:
  /// A new item of the collection's class, not yet in the list.
  virtual std::unique_ptr<TCollectionItem> NewItem() = 0;
  /// Told of a change of the list (item null) or of one item; nothing here.
  virtual void Update(TCollectionItem* /*item*/) {}
  /// Update(nullptr) when no update block is open.
  void Changed();

private:
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FUpdateCount = 0;
};

// ---------------------------------------------------------------------------------------
// Random numbers

/// The process-wide generator: a 32-bit state, 0 at start-up and never reseeded, advanced
/// as state * 134775813 + 1 before each draw. Returns state / 2^32, in [0, 1).
double Random();
/// The generator's current state (read-only; for checks of a known sequence).
std::uint32_t RandomState();

}  // namespace nuv
