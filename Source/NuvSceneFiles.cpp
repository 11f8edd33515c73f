/*
 * Writes a scene as one component stream and reads it back into an existing scene. Loading builds
 * a separate temporary scene first, then empties the target and moves the children and material
 * libraries across. Because a move makes other components drop their references to what moved,
 * these are collected beforehand and set again at the end. The file versions choose the format or
 * open the file, and add the file name to errors from the conversion.
 */
#include <Nuv/NuvSceneFiles.h>

#include <Nuv/ApplicationFileIO.h>
#include <Nuv/NuvPublished.h>

#include <algorithm>
#include <cctype>

namespace nuv {

TComponentStreamFormat SceneFileFormat(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  // Everything from the last dot on: "level.v2.TXT" gives ".TXT", lowered to ".txt", hence text. A
  // name without a dot gives an empty extension, hence binary.
  std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
  // The unsigned char parameter matters, since tolower is undefined for negative char values other
  // than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".txt" ? TComponentStreamFormat::csfText : TComponentStreamFormat::csfBinary;
}

namespace {

// Adds the library of the object's own material, then those of its subtree. The search before each
// insertion keeps one entry per library, in the order of first use.
void CollectLibraries(TNuvBaseSceneObject* object, std::vector<TNuvMaterialLibrary*>& libraries) {
  if (auto* custom = dynamic_cast<TNuvCustomSceneObject*>(object))
    if (TNuvMaterialLibrary* library = custom->Material()->MaterialLibrary())
      if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) libraries.push_back(library);
  for (TNuvBaseSceneObject* child : object->ChildList()) CollectLibraries(child, libraries);
}

/// A reference property of an object read, with the component it refers to.
struct TReference {
  TPersistent* Object;
  const TPropertyInfo* Property;
  TComponent* Target;
};

/// Every reference held by `o`, its stored sub-objects and its collection items.
void CollectReferences(TPersistent* o, std::vector<TReference>& out, int depth = 0) {
  const TPublishedClass* table = PublishedClassOf(o);
  // Objects without a published class contribute nothing, and the depth limit ends the recursion
  // should sub-objects refer back to each other.
  if (!table || depth > MaxComponentNesting) return;
  for (const TPropertyInfo* p : table->AllProperties()) {
    if (p->Kind == TPropertyKind::pkComponent) {
      // Null references are left out, so there is nothing to restore for them later.
      if (TComponent* target = p->GetComponent(o)) out.push_back({o, p, target});
    } else if (p->Kind == TPropertyKind::pkObject && p->IsStored(o)) {
      CollectReferences(p->GetObject(o), out, depth + 1);
    } else if (p->Kind == TPropertyKind::pkCollection) {
      for (int i = 0, n = p->ItemCount(o); i < n; ++i) CollectReferences(p->Item(o, i), out, depth + 1);
    }
  }
}

void CollectTreeReferences(TNuvBaseSceneObject* object, std::vector<TReference>& out) {
  CollectReferences(object, out);
  for (TNuvBaseSceneObject* child : object->ChildList()) CollectTreeReferences(child, out);
}

}  // namespace

void SceneFileLibraries(TNuvScene* scene, const std::function<void(TComponent*)>& proc) {
  std::vector<TNuvMaterialLibrary*> libraries;
  CollectLibraries(scene->ObjectRoot(), libraries);
  CollectLibraries(scene->CameraRoot(), libraries);
  // Picks up owned libraries that no material uses; those already found are not reported twice.
  for (int i = 0; i < scene->ComponentCount(); ++i)
    if (auto* library = dynamic_cast<TNuvMaterialLibrary*>(scene->Components(i)))
      if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) libraries.push_back(library);
  for (TNuvMaterialLibrary* library : libraries) proc(library);
}

void SaveSceneToStream(TNuvScene* scene, TStream& stream, TComponentStreamFormat format) {
  RegisterNuvPublishedClasses();
  WriteComponent(stream, scene, format);
}

void SaveSceneToFile(TNuvScene* scene, const std::string& fileName) {
  RegisterNuvPublishedClasses();
  std::string bytes;
  try {
    // The scene is converted in memory, before the file is created, so a failure here leaves an
    // existing file as it was.
    bytes = ComponentToString(scene, SceneFileFormat(fileName));
  } catch (const Exception& e) {
    throw EWriteError(fileName + ": " + e.Message());
  }
  // Written only once whole, so that a failure leaves no half file behind.
  std::unique_ptr<TStream> file = CreateFileStream(fileName, fmCreate);
  file->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void LoadSceneFromStream(TNuvScene* scene, TStream& stream) {
  RegisterNuvPublishedClasses();
  // `read` owns the temporary scene until the function returns, and with it whatever is not moved
  // out.
  std::unique_ptr<TComponent> read = ReadComponent(stream);
  auto* source = dynamic_cast<TNuvScene*>(read.get());
  if (!source) throw EReadError(Format("A %s is not a scene", read->ClassName().c_str()));
  scene->BeginUpdate();
  // Ends the update on an exception too. As `end` is declared after `read`, it is destroyed first,
  // so EndUpdate runs while the temporary scene still exists.
  struct TEnd {
    TNuvScene* Scene;
    ~TEnd() { Scene->EndUpdate(); }
  } end{scene};
  scene->ObjectRoot()->FreeChildren();
  scene->CameraRoot()->FreeChildren();
  // Runs backwards because each deletion takes a component out of the list being indexed. The cast
  // passes over the two roots, which the scene also owns.
  for (int i = scene->ComponentCount() - 1; i >= 0; --i)
    if (auto* library = dynamic_cast<TNuvMaterialLibrary*>(scene->Components(i))) delete library;
  // Moving a child moves its ownership too (it is owned by the root it was read under),
  // and the removal from its old owner tells the components still there that it has
  // gone: the references they hold to it are put back once everything has moved.
  std::vector<TReference> references;
  // Has to run before the first move, while the references are still intact.
  CollectTreeReferences(source->ObjectRoot(), references);
  CollectTreeReferences(source->CameraRoot(), references);
  for (int i = 0; i < source->ComponentCount(); ++i)
    if (auto* library = dynamic_cast<TNuvMaterialLibrary*>(source->Components(i))) CollectReferences(library, references);
  for (TNuvBaseSceneObject* child : source->ObjectRoot()->ChildList()) scene->ObjectRoot()->AppendChild(child);
  for (TNuvBaseSceneObject* child : source->CameraRoot()->ChildList()) scene->CameraRoot()->AppendChild(child);
  // Backwards again, as each insertion takes the library away from `source`.
  for (int i = source->ComponentCount() - 1; i >= 0; --i)
    if (auto* library = dynamic_cast<TNuvMaterialLibrary*>(source->Components(i))) scene->InsertComponent(library);
  for (const TReference& r : references)
    if (r.Property->GetComponent(r.Object) != r.Target) r.Property->SetComponent(r.Object, r.Target);
  // Signals from these setters are held back by the open update, so the buffers hear of the whole
  // load once, when it ends.
  scene->SetObjectsSorting(source->ObjectsSorting());
  scene->SetVisibilityCulling(source->VisibilityCulling());
  scene->OnProgress = source->OnProgress;
}

void LoadSceneFromFile(TNuvScene* scene, const std::string& fileName) {
  std::unique_ptr<TStream> file = CreateFileStream(fileName, fmOpenRead | fmShareDenyWrite);
  try {
    LoadSceneFromStream(scene, *file);
  } catch (const EClassNotFound& e) {
    throw EClassNotFound(fileName + ": " + e.Message());
  } catch (const Exception& e) {
    throw EReadError(fileName + ": " + e.Message());
  }
}

}  // namespace nuv
