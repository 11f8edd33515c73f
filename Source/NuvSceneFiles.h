// Scenes in files: a whole scene (its objects and cameras with their materials, behaviours
// and effects, and the material libraries those materials use) written and read as one
// component stream, in the text form or the binary form.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/ComponentStreams.h>
#include <Nuv/NuvScene.h>

#include <string>

namespace NUV_EXPORT nuv {

/// The text form for a file name ending in ".txt" (any case), the binary form otherwise.
TComponentStreamFormat SceneFileFormat(const std::string& fileName);

/// The libraries a scene file carries: those the materials of the scene's objects use
/// (in the order the objects are met) and those the scene owns.
void SceneFileLibraries(TNuvScene* scene, const std::function<void(TComponent*)>& proc);

void SaveSceneToStream(TNuvScene* scene, TStream& stream, TComponentStreamFormat format);
/// Writes the scene to `fileName` in the form its extension asks for; errors name the file.
void SaveSceneToFile(TNuvScene* scene, const std::string& fileName);

/// Replaces the scene's objects, cameras and the libraries it owns by those of the stream,
/// and takes its sorting and culling modes and its OnProgress (not its name: the scene
/// keeps its own). The stream is read completely first: when it
/// fails, the scene is left as it was.
void LoadSceneFromStream(TNuvScene* scene, TStream& stream);
/// The same from a file (either form); errors name the file.
void LoadSceneFromFile(TNuvScene* scene, const std::string& fileName);

}  // namespace nuv
