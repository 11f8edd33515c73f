// Published properties of the scene graph: the scene, the base scene objects, lights,
// cameras, proxies and direct-render objects; and the streaming hooks that hand children
// over and attach them while reading.
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSceneFiles.h>

#include <algorithm>

namespace nuv {

// The scene and TNuvImmaterialSceneObject publish their sorting and culling through the same two
// name tables and differ in the default: osRenderBlendedLast and vcNone for the scene, osInherited
// and vcInherited for an object. Renaming an entry here changes the published names of both
// classes.
const TValueNames kObjectsSortingNames{"osInherited", "osNone", "osRenderFarthestFirst", "osRenderBlendedLast"};
const TValueNames kVisibilityCullingNames{"vcInherited", "vcNone", "vcObjectBased", "vcHierarchical"};
const TValueNames kTransformationModeNames{"tmLocal", "tmParentNoPos", "tmParentWithPos"};
const TValueNames kLightStyleNames{"lsSpot", "lsOmni", "lsParallel"};
const TValueNames kCameraStyleNames{"csPerspective", "csOrthogonal", "csOrtho2D", "csCustom", "csInfinitePerspective"};
// These name flags, not a single choice: the values are joined with |, so ProxyOptions can hold
// several at once, and its default holds all three.
const TValueNames kProxyObjectOptionNames{"pooEffects", "pooObjects", "pooTransformation"};
// Flags as well: the default of ContextOptions joins two of these eight, roDoubleBuffer and
// roRenderToWindow.
const TValueNames kContextOptionNames{"roDoubleBuffer", "roStencilBuffer", "roRenderToWindow", "roTwoSideLighting",
                                      "roStereo", "roDestinationAlpha", "roNoColorBuffer", "roNoColorBufferClear"};
// In this table and the five after it the first name is also the default given at registration, so
// a change of default means changing the registration too, not just the order here.
const TValueNames kAntiAliasingNames{"aaDefault", "aaNone", "aa2x", "aa2xHQ", "aa4x", "aa4xHQ"};
const TValueNames kDepthPrecisionNames{"dpDefault", "dp16bits", "dp24bits", "dp32bits"};
const TValueNames kColorDepthNames{"cdDefault", "cd8bits", "cd16bits", "cd24bits"};
const TValueNames kShadeModelNames{"smDefault", "smSmooth", "smFlat"};
const TValueNames kFogModeNames{"fmLinear", "fmExp", "fmExp2"};
const TValueNames kFogDistanceNames{"fdDefault", "fdEyeRadial", "fdEyePlane"};

namespace {

/// Reading: attach as the platform does (cameras to the camera root), and let the new
/// parent own the object as a component too, as CreateChild makes it.
void AttachReadObject(TNuvBaseSceneObject* object, TComponent* parent) {
  // This has to come first: the object's real parent is known only afterwards and may differ from
  // the argument, as a camera goes under the camera root even when the scene is passed in.
  object->SetParentComponent(parent);
  // Ownership follows object->Parent(), not the parent argument. Nothing is inserted when the
  // object ended up without a parent, or when that parent already owns it.
  if (object->Parent() && object->Owner() != object->Parent()) object->Parent()->InsertComponent(object);
}

// Hands over direct children only. Deeper levels are reached because TNuvBaseSceneObject registers
// this same function as its own Children hook, so a walker that asks each child in turn covers the
// whole tree.
void SceneObjectChildren(TNuvBaseSceneObject* object, const std::function<void(TComponent*)>& proc) {
  for (TNuvBaseSceneObject* child : object->ChildList()) proc(child);
}

}  // namespace

// Shared by TNuvImmaterialSceneObject and TNuvProxyObject. Both are registered directly under
// TNuvBaseSceneObject, which publishes no placement, so neither could get these properties from
// the other. C must offer all the accessors used below; a missing one fails at compile time, when
// the template is instantiated.
template <class C> void PublishPlacement(TPublishedBuilder<C>& b) {
  // The vectors are published with a getter and no setter: a reader fills in the coordinates
  // object that the scene object already has and cannot replace it with another. The angles and
  // the mode are plain values and so come with setters and defaults.
  b.Object("Position", [](C* o) { return o->Position(); })
      .Object("Direction", [](C* o) { return o->Direction(); })
      .Object("Up", [](C* o) { return o->Up(); })
      .Object("Scale", [](C* o) { return o->Scale(); })
      .Single("PitchAngle", &C::PitchAngle, &C::SetPitchAngle, 0.0f)
      .Single("TurnAngle", &C::TurnAngle, &C::SetTurnAngle, 0.0f)
      .Single("RollAngle", &C::RollAngle, &C::SetRollAngle, 0.0f)
      .Enumeration("TransformationMode", &C::TransformationMode, &C::SetTransformationMode, kTransformationModeNames,
                   tmLocal);
}

// Describes one class per block. The second builder argument names the published ancestor, empty
// for a class that has none here, and an ancestor's block comes before those of its descendants;
// keep that order when adding a class. Blocks that call Creatable are the concrete classes, while
// the others serve as ancestors or as parts reached through a property of another object.
void RegisterNuvScenePublished() {
  {
    // The components travel together in the binary property "Coordinates".
    TPublishedBuilder<TNuvCoordinates> b("TNuvCoordinates", "");
    // NotStored keeps each component published by name but out of the stored properties; otherwise
    // the same numbers would be written twice, once here and once in the binary block.
    b.Single("X", &TNuvCoordinates::X, &TNuvCoordinates::SetX).NotStored()
        .Single("Y", &TNuvCoordinates::Y, &TNuvCoordinates::SetY).NotStored()
        .Single("Z", &TNuvCoordinates::Z, &TNuvCoordinates::SetZ).NotStored();
  }
  {
    TPublishedBuilder<TNuvCoordinates4> b("TNuvCoordinates4", "TNuvCoordinates");
    // Unlike the three inherited components, W carries neither NotStored nor a default value.
    b.Single("W", &TNuvCoordinates4::W, &TNuvCoordinates4::SetW);
  }
  {
    TPublishedBuilder<TNuvNode> b("TNuvNode", "");
    // A node has no binary block, so its components are ordinary published values with a default
    // of 0, unlike those of TNuvCoordinates.
    b.Single("X", &TNuvNode::X, &TNuvNode::SetX, 0.0f)
        .Single("Y", &TNuvNode::Y, &TNuvNode::SetY, 0.0f)
        .Single("Z", &TNuvNode::Z, &TNuvNode::SetZ, 0.0f);
  }
  {
    TPublishedBuilder<TNuvScene> b("TNuvScene", "");
    b.Creatable()
        .Enumeration("ObjectsSorting", &TNuvScene::ObjectsSorting, &TNuvScene::SetObjectsSorting,
                     kObjectsSortingNames, osRenderBlendedLast)
        .Enumeration("VisibilityCulling", &TNuvScene::VisibilityCulling, &TNuvScene::SetVisibilityCulling,
                     kVisibilityCullingNames, vcNone)
        .Event("OnProgress", &TNuvScene::OnProgress)
        // The libraries the objects use, then the objects, then the cameras.
        .Children([](TNuvScene* scene, const std::function<void(TComponent*)>& proc) {
          // The order of these three calls is the order in which the components are handed over,
          // so it must stay as described above.
          SceneFileLibraries(scene, proc);
          // The two roots themselves are never passed to proc, only their children. An object's
          // place under one root or the other is restored on reading by AttachReadObject, through
          // SetParentComponent.
          SceneObjectChildren(scene->ObjectRoot(), proc);
          SceneObjectChildren(scene->CameraRoot(), proc);
        });
  }
  {
    TPublishedBuilder<TNuvBaseSceneObject> b("TNuvBaseSceneObject", "");
    // The two hooks are a pair: Children lists what lies below an object and Parent puts an object
    // that was read back under its parent. They are set once, on the common ancestor of the
    // objects, lights, cameras and proxies registered below. TagFloat is a data member, hence
    // SingleField and no accessors.
    b.SingleField("TagFloat", &TNuvBaseSceneObject::TagFloat, 0.0f)
        .Children(SceneObjectChildren)
        .Parent(AttachReadObject);
  }
  {
    TPublishedBuilder<TNuvImmaterialSceneObject> b("TNuvImmaterialSceneObject", "TNuvBaseSceneObject");
    // The call adds its properties to this same builder, so they belong to
    // TNuvImmaterialSceneObject and come ahead of the ones listed next.
    PublishPlacement(b);
    b.Enumeration("ObjectsSorting", &TNuvImmaterialSceneObject::ObjectsSorting,
                  &TNuvImmaterialSceneObject::SetObjectsSorting, kObjectsSortingNames, osInherited)
        .Enumeration("VisibilityCulling", &TNuvImmaterialSceneObject::VisibilityCulling,
                     &TNuvImmaterialSceneObject::SetVisibilityCulling, kVisibilityCullingNames, vcInherited)
        .Boolean("ShowAxes", &TNuvImmaterialSceneObject::ShowAxes, &TNuvImmaterialSceneObject::SetShowAxes, false)
        .Boolean("Visible", &TNuvImmaterialSceneObject::Visible, &TNuvImmaterialSceneObject::SetVisible, true)
        .Event("OnProgress", &TNuvImmaterialSceneObject::OnProgress)
        // Their items travel in the binary properties "BehavioursData" and "EffectsData".
        .Object("Behaviours", [](TNuvImmaterialSceneObject* o) { return o->BehavioursIfAssigned(); })
        .Object("Effects", [](TNuvImmaterialSceneObject* o) { return o->EffectsIfAssigned(); })
        .StringField("Hint", &TNuvImmaterialSceneObject::Hint, "");
  }
  {
    TPublishedBuilder<TNuvSceneObject> b("TNuvSceneObject", "TNuvImmaterialSceneObject");
    // Material is the one property added here; placement, visibility and the rest come from the
    // named ancestor.
    b.Object("Material", [](TNuvSceneObject* o) { return o->Material(); });
  }
  {
    TPublishedBuilder<TNuvLightSource> b("TNuvLightSource", "TNuvBaseSceneObject");
    // A light descends straight from TNuvBaseSceneObject, so it gets no placement from an ancestor
    // and publishes its own Position and SpotDirection. The attenuation and spot values are given
    // no default, while LightStyle and Shining are.
    b.Creatable()
        .Enumeration("LightStyle", &TNuvLightSource::LightStyle, &TNuvLightSource::SetLightStyle, kLightStyleNames,
                     lsSpot)
        .Boolean("Shining", &TNuvLightSource::Shining, &TNuvLightSource::SetShining, true)
        .Object("Ambient", [](TNuvLightSource* o) { return o->Ambient(); })
        .Object("Diffuse", [](TNuvLightSource* o) { return o->Diffuse(); })
        .Object("Specular", [](TNuvLightSource* o) { return o->Specular(); })
        .Single("ConstAttenuation", &TNuvLightSource::ConstAttenuation, &TNuvLightSource::SetConstAttenuation)
        .Single("LinearAttenuation", &TNuvLightSource::LinearAttenuation, &TNuvLightSource::SetLinearAttenuation)
        .Single("QuadraticAttenuation", &TNuvLightSource::QuadraticAttenuation,
                &TNuvLightSource::SetQuadraticAttenuation)
        .Single("SpotCutOff", &TNuvLightSource::SpotCutOff, &TNuvLightSource::SetSpotCutOff)
        .Single("SpotExponent", &TNuvLightSource::SpotExponent, &TNuvLightSource::SetSpotExponent)
        .Object("SpotDirection", [](TNuvLightSource* o) { return o->SpotDirection(); })
        .Object("Position", [](TNuvLightSource* o) { return o->Position(); })
        .Event("OnProgress", &TNuvLightSource::OnProgress);
  }
  {
    TPublishedBuilder<TNuvCamera> b("TNuvCamera", "TNuvBaseSceneObject");
    // PublishPlacement is not used because a camera publishes just Position, Direction and Up: no
    // scale, angles or transformation mode. FocalLength and DepthOfView are given no default;
    // SceneScale has 1.
    b.Creatable()
        .Object("Position", [](TNuvCamera* o) { return o->Position(); })
        .Object("Direction", [](TNuvCamera* o) { return o->Direction(); })
        .Object("Up", [](TNuvCamera* o) { return o->Up(); })
        .Single("FocalLength", &TNuvCamera::FocalLength, &TNuvCamera::SetFocalLength)
        .Single("DepthOfView", &TNuvCamera::DepthOfView, &TNuvCamera::SetDepthOfView)
        .Single("SceneScale", &TNuvCamera::SceneScale, &TNuvCamera::SetSceneScale, 1.0f)
        .Enumeration("CameraStyle", &TNuvCamera::CameraStyle, &TNuvCamera::SetCameraStyle, kCameraStyleNames,
                     csPerspective)
        .Component("TargetObject", [](TNuvCamera* o) { return o->TargetObject(); },
                   [](TNuvCamera* o, TComponent* c) {
                     // The cast gives null both for a null component and for one of the wrong
                     // class, so the next line has to look at c as well to tell the two apart.
                     auto* target = dynamic_cast<TNuvBaseSceneObject*>(c);
                     // Thrown before the setter runs, so a component of the wrong class leaves the
                     // current target as it was.
                     if (c && !target) throw EPropertyError("Invalid property value");
                     // A null c arrives here as a null target, which is how the property is
                     // cleared.
                     o->SetTargetObject(target);
                   })
        .Event("OnCustomPerspective", &TNuvCamera::OnCustomPerspective);
  }
  {
    TPublishedBuilder<TNuvProxyObject> b("TNuvProxyObject", "TNuvBaseSceneObject");
    b.Creatable();
    // The proxy's ancestor publishes no placement, so it is added here with the same names and
    // defaults as for TNuvImmaterialSceneObject.
    PublishPlacement(b);
    b.Boolean("Visible", &TNuvProxyObject::Visible, &TNuvProxyObject::SetVisible, true)
        .Component("MasterObject", [](TNuvProxyObject* o) { return o->MasterObject(); },
                   [](TNuvProxyObject* o, TComponent* c) {
                     // Same pattern as the camera's TargetObject: null clears the master, a
                     // component that is not a scene object is refused before anything changes.
                     auto* master = dynamic_cast<TNuvBaseSceneObject*>(c);
                     if (c && !master) throw EPropertyError("Invalid property value");
                     o->SetMasterObject(master);
                   })
        .Set("ProxyOptions", &TNuvProxyObject::ProxyOptions, &TNuvProxyObject::SetProxyOptions,
             kProxyObjectOptionNames, pooEffects | pooObjects | pooTransformation)
        .Event("OnProgress", &TNuvProxyObject::OnProgress);
  }
  {
    TPublishedBuilder<TNuvFogEnvironment> b("TNuvFogEnvironment", "");
    // The fog settings are not creatable by themselves; they are reached through the
    // FogEnvironment property of TNuvSceneBuffer, whose Stored condition depends on
    // IsAtDefaultValues. A property added here should be covered by that test too, or a change to
    // it alone would not be stored.
    b.Object("FogColor", [](TNuvFogEnvironment* f) { return f->FogColor(); })
        .Single("FogStart", &TNuvFogEnvironment::FogStart, &TNuvFogEnvironment::SetFogStart)
        .Single("FogEnd", &TNuvFogEnvironment::FogEnd, &TNuvFogEnvironment::SetFogEnd)
        .Enumeration("FogMode", &TNuvFogEnvironment::FogMode, &TNuvFogEnvironment::SetFogMode, kFogModeNames,
                     fmLinear)
        .Enumeration("FogDistance", &TNuvFogEnvironment::FogDistance, &TNuvFogEnvironment::SetFogDistance,
                     kFogDistanceNames, fdDefault);
  }
  {
    TPublishedBuilder<TNuvSceneBuffer> b("TNuvSceneBuffer", "");
    // The cast brings the colour constant to the signed 32-bit type of an Integer property.
    // Further down, Stored applies to the entry just before it, FogEnvironment, so the two must
    // stay next to each other; the condition calls through the pointer and needs a buffer that has
    // its fog object.
    b.Integer("BackgroundColor", &TNuvSceneBuffer::BackgroundColor, &TNuvSceneBuffer::SetBackgroundColor,
              static_cast<std::int32_t>(clBtnFace))
        .Object("AmbientColor", [](TNuvSceneBuffer* buffer) { return buffer->AmbientColor(); })
        .Set("ContextOptions", &TNuvSceneBuffer::ContextOptions, &TNuvSceneBuffer::SetContextOptions,
             kContextOptionNames, roDoubleBuffer | roRenderToWindow)
        .Boolean("DepthTest", &TNuvSceneBuffer::DepthTest, &TNuvSceneBuffer::SetDepthTest, true)
        .Boolean("FaceCulling", &TNuvSceneBuffer::FaceCulling, &TNuvSceneBuffer::SetFaceCulling, true)
        .Boolean("Lighting", &TNuvSceneBuffer::Lighting, &TNuvSceneBuffer::SetLighting, true)
        .Boolean("FogEnable", &TNuvSceneBuffer::FogEnable, &TNuvSceneBuffer::SetFogEnable, false)
        .Object("FogEnvironment", [](TNuvSceneBuffer* buffer) { return buffer->FogEnvironment(); })
        .Stored([](TNuvSceneBuffer* buffer) { return !buffer->FogEnvironment()->IsAtDefaultValues(); })
        .Enumeration("AntiAliasing", &TNuvSceneBuffer::AntiAliasing, &TNuvSceneBuffer::SetAntiAliasing,
                     kAntiAliasingNames, aaDefault)
        .Enumeration("DepthPrecision", &TNuvSceneBuffer::DepthPrecision, &TNuvSceneBuffer::SetDepthPrecision,
                     kDepthPrecisionNames, dpDefault)
        .Enumeration("ColorDepth", &TNuvSceneBuffer::ColorDepth, &TNuvSceneBuffer::SetColorDepth, kColorDepthNames,
                     cdDefault)
        .Enumeration("ShadeModel", &TNuvSceneBuffer::ShadeModel, &TNuvSceneBuffer::SetShadeModel, kShadeModelNames,
                     smDefault)
        .Event("OnChange", &TNuvSceneBuffer::OnChange)
        .Event("OnStructuralChange", &TNuvSceneBuffer::OnStructuralChange);
  }
  {
    TPublishedBuilder<TNuvNonVisualViewer> b("TNuvNonVisualViewer", "");
    // The viewer has no render events of its own: the three getters return references to the
    // members of its buffer, so a handler assigned through the viewer lands in the buffer.
    // Returning by value would set a copy and lose the handler.
    b.Object("Buffer", [](TNuvNonVisualViewer* v) { return v->Buffer(); })
        .Component("Camera", [](TNuvNonVisualViewer* v) { return v->Camera(); },
                   [](TNuvNonVisualViewer* v, TComponent* c) {
                     // Stricter than the two casts above: only a TNuvCamera is accepted, not just
                     // any scene object. Null still detaches the camera.
                     auto* camera = dynamic_cast<TNuvCamera*>(c);
                     if (c && !camera) throw EPropertyError("Invalid property value");
                     v->SetCamera(camera);
                   })
        .Integer("Width", &TNuvNonVisualViewer::Width, &TNuvNonVisualViewer::SetWidth, 256)
        .Integer("Height", &TNuvNonVisualViewer::Height, &TNuvNonVisualViewer::SetHeight, 256)
        .Event("BeforeRender", [](TNuvNonVisualViewer* v) -> TNotifyEvent& { return v->Buffer()->BeforeRender; })
        .Event("PostRender", [](TNuvNonVisualViewer* v) -> TNotifyEvent& { return v->Buffer()->PostRender; })
        .Event("AfterRender", [](TNuvNonVisualViewer* v) -> TNotifyEvent& { return v->Buffer()->AfterRender; });
  }
  {
    TPublishedBuilder<TNuvMemoryViewer> b("TNuvMemoryViewer", "TNuvNonVisualViewer");
    // Adds no properties; the class is registered so that it can be created by name, which its
    // ancestor cannot.
    b.Creatable();
  }
  {
    TPublishedBuilder<TNuvDirectOpenGL> b("TNuvDirectOpenGL", "TNuvImmaterialSceneObject");
    // Visibility, placement and the OnProgress event come from TNuvImmaterialSceneObject; the
    // class adds its own drawing event and the build-list switch, which is off by default.
    b.Creatable()
        .Boolean("UseBuildList", &TNuvDirectOpenGL::UseBuildList, &TNuvDirectOpenGL::SetUseBuildList, false)
        .Event("OnRender", &TNuvDirectOpenGL::OnRender);
  }
}

}  // namespace nuv
