// Published properties of the primitives: quadrics and sphere, points, dummy cube, plane,
// sprite, cube, frustrum, dodecahedron, teapot, disk, cylinders, cone, annulus, arrow line,
// torus, lines and polygon.
#include <cstring>
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPublished.h>

namespace nuv {

// In these tables a name carries no number, so its position is all that ties it to an enumerator.
// Inserting or reordering names here without the same change in the enum would attach the wrong
// text to a value. New names belong where their enumerators stand.
const TValueNames kNormalSmoothingNames{"nsFlat", "nsSmooth", "nsNone"};
// Shared by the quadric, cube and frustrum registrations, so a change here reaches all three.
const TValueNames kNormalDirectionNames{"ndInside", "ndOutside"};
const TValueNames kCapTypeNames{"ctNone", "ctCenter", "ctFlat"};
const TValueNames kPointStyleNames{"psSquare", "psRound", "psSmooth", "psSmoothAdditive"};
const TValueNames kPlaneStyleNames{"psSingleQuad", "psTileTexture"};
// The part tables serve Set properties, where a value is a mask with one bit for each part and
// several names can hold at once. The Enumeration tables name exactly one value.
const TValueNames kCubePartNames{"cpTop", "cpBottom", "cpFront", "cpBack", "cpLeft", "cpRight"};
const TValueNames kFrustrumPartNames{"fpTop", "fpBottom", "fpFront", "fpBack", "fpLeft", "fpRight"};
const TValueNames kConePartNames{"coSides", "coBottom"};
const TValueNames kCylinderPartNames{"cySides", "cyBottom", "cyTop"};
const TValueNames kCylinderAlignmentNames{"caCenter", "caTop", "caBottom"};
const TValueNames kAnnulusPartNames{"anInnerSides", "anOuterSides", "anBottom", "anTop"};
const TValueNames kArrowLinePartNames{"alLine", "alTopArrow", "alBottomArrow"};
const TValueNames kArrowHeadStackingStyleNames{"ahssStacked", "ahssCentered", "ahssIncluded"};
const TValueNames kLineNodesAspectNames{"lnaInvisible", "lnaAxes", "lnaCube", "lnaDodecahedron"};
// Used by both TNuvLines and TNuvPolygonBase, whose SplineMode properties take the same enum.
const TValueNames kLineSplineModeNames{"lsmLines", "lsmCubicSpline", "lsmBezierSpline", "lsmNURBSCurve"};
const TValueNames kLinesOptionNames{"loUseNodeColorForLines"};
const TValueNames kPolygonPartNames{"ppTop", "ppBottom"};

namespace {

/// A node collection as a collection property of its owner.
template <class C, class Get> void PublishNodes(TPublishedBuilder<C>& b, Get get) {
  using TNodes = std::remove_pointer_t<std::invoke_result_t<Get, C*>>;
  // The collection type is deduced from what the getter returns for a C*, with the pointer
  // removed, so the getter must return a plain pointer to a class offering Count, Items(i), Add
  // and Clear. Nothing is returned, so a call cannot sit inside a builder chain and has to be a
  // statement of its own.
  b.Collection("Nodes", get, [](TNodes* n) { return n->Count(); }, [](TNodes* n, int i) { return n->Items(i); },
               [](TNodes* n) { return n->Add(); }, [](TNodes* n) { n->Clear(); });
}

/// A value list kept by an object as a binary property holding the list's own archive;
/// written when the list is not empty.
template <class List> void DefineList(TFiler& filer, const char* name, List* list) {
  // One definition serves both directions, and the filer picks the reading or the writing
  // function. Both capture the bare list pointer, so the list must live until the filer has
  // finished with them. Whether there is anything to write is decided here, by the count at the
  // time of definition, not when the writer runs.
  filer.DefineBinaryProperty(
      name, [list](TStream& stream) { list->RestoreFromStream(stream); },
      [list](TStream& stream) { list->StoreToStream(stream); }, list->Count() > 0);
}

}  // namespace

// Each class gets its own block, so the builder named b ends with it and the name can be used
// again. Parents are given as strings, which the compiler does not check against the class
// hierarchy. Bases registered here come before the classes that name them, for example
// TNuvCylinderBase before TNuvCone; new classes should keep to that order.
void RegisterNuvObjectsPublished() {
  {
    // Registered without Creatable, as a base whose properties the sphere, the disk and the
    // cylinder family take over by naming it as parent.
    TPublishedBuilder<TNuvQuadricObject> b("TNuvQuadricObject", "TNuvSceneObject");
    b.Enumeration("Normals", &TNuvQuadricObject::Normals, &TNuvQuadricObject::SetNormals, kNormalSmoothingNames,
                  nsSmooth)
        .Enumeration("NormalDirection", &TNuvQuadricObject::NormalDirection, &TNuvQuadricObject::SetNormalDirection,
                     kNormalDirectionNames, ndOutside);
  }
  {
    TPublishedBuilder<TNuvSphere> b("TNuvSphere", "TNuvQuadricObject");
    // The trailing literals are written out by hand and nothing ties them to the class, so a
    // changed initial value in TNuvSphere has to be repeated here. Together the angle defaults
    // describe a whole sphere: 90 down to -90 spans 180 degrees of latitude, and 0 to 360 is a
    // full turn.
    b.Creatable()
        .Single("Radius", &TNuvSphere::Radius, &TNuvSphere::SetRadius)
        .Integer("Slices", &TNuvSphere::Slices, &TNuvSphere::SetSlices, 16)
        .Integer("Stacks", &TNuvSphere::Stacks, &TNuvSphere::SetStacks, 16)
        .Integer("Top", &TNuvSphere::Top, &TNuvSphere::SetTop, 90)
        .Integer("Bottom", &TNuvSphere::Bottom, &TNuvSphere::SetBottom, -90)
        .Integer("Start", &TNuvSphere::Start, &TNuvSphere::SetStart, 0)
        .Integer("Stop", &TNuvSphere::Stop, &TNuvSphere::SetStop, 360)
        .Enumeration("TopCap", &TNuvSphere::TopCap, &TNuvSphere::SetTopCap, kCapTypeNames, ctNone)
        .Enumeration("BottomCap", &TNuvSphere::BottomCap, &TNuvSphere::SetBottomCap, kCapTypeNames, ctNone);
  }
  {
    // The sizes travel together in the binary property "PointParams".
    TPublishedBuilder<TNuvPointParameters> b("TNuvPointParameters", "");
    // NotStored applies to the property added just before it, so it must follow each size
    // separately. Without it a size would be written twice, once by itself and once in
    // PointParams. Enabled carries no such mark and is not part of that group.
    b.Boolean("Enabled", &TNuvPointParameters::Enabled, &TNuvPointParameters::SetEnabled, false)
        .Single("MinSize", &TNuvPointParameters::MinSize, &TNuvPointParameters::SetMinSize).NotStored()
        .Single("MaxSize", &TNuvPointParameters::MaxSize, &TNuvPointParameters::SetMaxSize).NotStored()
        .Single("FadeTresholdSize", &TNuvPointParameters::FadeTresholdSize,
                &TNuvPointParameters::SetFadeTresholdSize)
        .NotStored()
        .Object("DistanceAttenuation", [](TNuvPointParameters* p) { return p->DistanceAttenuation(); });
  }
  {
    TPublishedBuilder<TNuvPoints> b("TNuvPoints", "TNuvImmaterialSceneObject");
    // PointParameters is given with a getter and no setter: the points keep their own parameter
    // object, and its properties are changed in place.
    b.Creatable()
        .Single("Size", &TNuvPoints::Size, &TNuvPoints::SetSize, 1.0f)
        .Enumeration("Style", &TNuvPoints::Style, &TNuvPoints::SetStyle, kPointStyleNames, psSquare)
        .Object("PointParameters", [](TNuvPoints* p) { return p->PointParameters(); })
        .Boolean("NoZWrite", &TNuvPoints::NoZWrite, &TNuvPoints::SetNoZWrite, false)
        .Boolean("Static", &TNuvPoints::Static, &TNuvPoints::SetStatic, false)
        // The points themselves, which have no published form: their list archives.
        .Binary([](TNuvPoints* p, TFiler& filer) {
          // Positions have one source, so the plain helper is enough. The colours below have two
          // possible sources and need a writer of their own.
          DefineList(filer, "PositionsData", p->Positions());
          // Packed colours (used while Colors is empty) are written as the colour list
          // they stand for, so that the file reads back with its colours.
          const bool packed = p->Colors()->Count() == 0 && !p->PackedColors().empty();
          // Reading goes into Colors whichever form was saved, so an object saved with packed
          // colours comes back with a filled colour list and an unchanged look. The packed flag is
          // captured by value, so the writer follows the same decision as the condition that says
          // whether there is data at all.
          filer.DefineBinaryProperty(
              "ColorsData", [p](TStream& stream) { p->Colors()->RestoreFromStream(stream); },
              [p, packed](TStream& stream) {
                // Colors takes precedence: once it has entries, packed is false and any packed
                // values are left out of the file.
                if (!packed) return p->Colors()->StoreToStream(stream);
                // The conversion fills a temporary list, so saving does not alter the object:
                // Colors stays empty and the packed values stay in use.
                TVectorList colors;
                // The count is set before the pointer is taken, because the loop writes through
                // that pointer without any check and needs one slot for each packed colour.
                colors.SetCount(static_cast<int>(p->PackedColors().size()));
                TVector* c = colors.List();
                for (const std::uint32_t rgba : p->PackedColors()) {
                  std::uint8_t b[4];
                  // Copying the bytes takes the components in memory order, red first, whatever
                  // the byte order of the machine. On a little-endian machine 0x80FF0000 lies in
                  // memory as 00 00 FF 80, which gives 0, 0, 1 and 128 / 255, about 0.502: a half
                  // transparent blue.
                  std::memcpy(b, &rgba, 4);
                  *c++ = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
                }
                colors.StoreToStream(stream);
              },
              p->Colors()->Count() > 0 || packed);
        });
  }
  {
    TPublishedBuilder<TNuvDummyCube> b("TNuvDummyCube", "TNuvImmaterialSceneObject");
    b.Creatable()
        .Single("CubeSize", &TNuvDummyCube::CubeSize, &TNuvDummyCube::SetCubeSize)
        .Object("EdgeColor", [](TNuvDummyCube* c) { return c->EdgeColor(); })
        .Boolean("VisibleAtRunTime", &TNuvDummyCube::VisibleAtRunTime, &TNuvDummyCube::SetVisibleAtRunTime, false)
        .Boolean("Amalgamate", &TNuvDummyCube::Amalgamate, &TNuvDummyCube::SetAmalgamate, false);
  }
  {
    TPublishedBuilder<TNuvPlane> b("TNuvPlane", "TNuvSceneObject");
    b.Creatable()
        .Single("XOffset", &TNuvPlane::XOffset, &TNuvPlane::SetXOffset)
        .Single("YOffset", &TNuvPlane::YOffset, &TNuvPlane::SetYOffset)
        .Single("XScope", &TNuvPlane::XScope, &TNuvPlane::SetXScope, 1.0f)
        .Single("YScope", &TNuvPlane::YScope, &TNuvPlane::SetYScope, 1.0f)
        .Single("Width", &TNuvPlane::Width, &TNuvPlane::SetWidth)
        .Single("Height", &TNuvPlane::Height, &TNuvPlane::SetHeight)
        .Integer("XTiles", &TNuvPlane::XTiles, &TNuvPlane::SetXTiles, 1)
        .Integer("YTiles", &TNuvPlane::YTiles, &TNuvPlane::SetYTiles, 1)
        .Set("Style", &TNuvPlane::Style, &TNuvPlane::SetStyle, kPlaneStyleNames, psSingleQuad | psTileTexture);
  }
  {
    TPublishedBuilder<TNuvSprite> b("TNuvSprite", "TNuvSceneObject");
    b.Creatable()
        .Single("Width", &TNuvSprite::Width, &TNuvSprite::SetWidth)
        .Single("Height", &TNuvSprite::Height, &TNuvSprite::SetHeight)
        .Single("Rotation", &TNuvSprite::Rotation, &TNuvSprite::SetRotation)
        .Single("AlphaChannel", &TNuvSprite::AlphaChannel, &TNuvSprite::SetAlphaChannel, 1.0f)
        .Boolean("NoZWrite", &TNuvSprite::NoZWrite, &TNuvSprite::SetNoZWrite, false);
  }
  {
    // The three sizes travel together in the binary property "CubeSize".
    TPublishedBuilder<TNuvCube> b("TNuvCube", "TNuvSceneObject");
    // Each of the three sizes needs its own NotStored, as the mark covers one property only. Parts
    // and NormalDirection are outside the binary group and are stored as ordinary properties.
    b.Creatable()
        .Single("CubeWidth", &TNuvCube::CubeWidth, &TNuvCube::SetCubeWidth).NotStored()
        .Single("CubeHeight", &TNuvCube::CubeHeight, &TNuvCube::SetCubeHeight).NotStored()
        .Single("CubeDepth", &TNuvCube::CubeDepth, &TNuvCube::SetCubeDepth).NotStored()
        .Set("Parts", &TNuvCube::Parts, &TNuvCube::SetParts, kCubePartNames, kAllCubeParts)
        .Enumeration("NormalDirection", &TNuvCube::NormalDirection, &TNuvCube::SetNormalDirection,
                     kNormalDirectionNames, ndOutside);
  }
  {
    // The four sizes travel together in the binary property "FrustrumSize".
    TPublishedBuilder<TNuvFrustrum> b("TNuvFrustrum", "TNuvSceneObject");
    // A further size added to this group would need both NotStored here and a place in the binary
    // property, or it would be lost on saving.
    b.Creatable()
        .Single("ApexHeight", &TNuvFrustrum::ApexHeight, &TNuvFrustrum::SetApexHeight).NotStored()
        .Single("BaseDepth", &TNuvFrustrum::BaseDepth, &TNuvFrustrum::SetBaseDepth).NotStored()
        .Single("BaseWidth", &TNuvFrustrum::BaseWidth, &TNuvFrustrum::SetBaseWidth).NotStored()
        .Single("Height", &TNuvFrustrum::Height, &TNuvFrustrum::SetHeight).NotStored()
        .Set("Parts", &TNuvFrustrum::Parts, &TNuvFrustrum::SetParts, kFrustrumPartNames, kAllFrustrumParts)
        .Enumeration("NormalDirection", &TNuvFrustrum::NormalDirection, &TNuvFrustrum::SetNormalDirection,
                     kNormalDirectionNames, ndOutside);
  }
  {
    TPublishedBuilder<TNuvDodecahedron> b("TNuvDodecahedron", "TNuvSceneObject");
    // There are no properties of its own to add; the block still registers the class, its parent
    // and that it can be created.
    b.Creatable();
  }
  {
    TPublishedBuilder<TNuvTeapot> b("TNuvTeapot", "TNuvSceneObject");
    b.Creatable().Integer("Grid", &TNuvTeapot::Grid, &TNuvTeapot::SetGrid, 5);
  }
  {
    TPublishedBuilder<TNuvDisk> b("TNuvDisk", "TNuvQuadricObject");
    // The angles are Single properties, unlike the sphere's Integer Start and Stop, so fractions
    // of a degree can be kept.
    b.Creatable()
        .Single("StartAngle", &TNuvDisk::StartAngle, &TNuvDisk::SetStartAngle)
        .Single("SweepAngle", &TNuvDisk::SweepAngle, &TNuvDisk::SetSweepAngle)
        .Single("OuterRadius", &TNuvDisk::OuterRadius, &TNuvDisk::SetOuterRadius)
        .Single("InnerRadius", &TNuvDisk::InnerRadius, &TNuvDisk::SetInnerRadius)
        .Integer("Slices", &TNuvDisk::Slices, &TNuvDisk::SetSlices, 16)
        .Integer("Loops", &TNuvDisk::Loops, &TNuvDisk::SetLoops, 2);
  }
  {
    TPublishedBuilder<TNuvCylinderBase> b("TNuvCylinderBase", "TNuvQuadricObject");
    // Cone, cylinder, annulus and arrow line get these five properties through their parent name,
    // so their own blocks list only what they add. A default changed here changes for all four.
    b.Single("BottomRadius", &TNuvCylinderBase::BottomRadius, &TNuvCylinderBase::SetBottomRadius)
        .Single("Height", &TNuvCylinderBase::Height, &TNuvCylinderBase::SetHeight)
        .Integer("Slices", &TNuvCylinderBase::Slices, &TNuvCylinderBase::SetSlices, 16)
        .Integer("Stacks", &TNuvCylinderBase::Stacks, &TNuvCylinderBase::SetStacks, 4)
        .Integer("Loops", &TNuvCylinderBase::Loops, &TNuvCylinderBase::SetLoops, 1);
  }
  {
    TPublishedBuilder<TNuvCone> b("TNuvCone", "TNuvCylinderBase");
    // TopRadius is missing here on purpose of the layout: it is not in the base, and the three
    // classes that have one each register it themselves.
    b.Creatable().Set("Parts", &TNuvCone::Parts, &TNuvCone::SetParts, kConePartNames, kAllConeParts);
  }
  {
    TPublishedBuilder<TNuvCylinder> b("TNuvCylinder", "TNuvCylinderBase");
    b.Creatable()
        .Set("Parts", &TNuvCylinder::Parts, &TNuvCylinder::SetParts, kCylinderPartNames, kAllCylinderParts)
        .Single("TopRadius", &TNuvCylinder::TopRadius, &TNuvCylinder::SetTopRadius)
        .Enumeration("Alignment", &TNuvCylinder::Alignment, &TNuvCylinder::SetAlignment, kCylinderAlignmentNames,
                     caCenter);
  }
  {
    TPublishedBuilder<TNuvAnnulus> b("TNuvAnnulus", "TNuvCylinderBase");
    // The outer radius at the bottom is the inherited BottomRadius; only the inner radii and the
    // top one are added here.
    b.Creatable()
        .Set("Parts", &TNuvAnnulus::Parts, &TNuvAnnulus::SetParts, kAnnulusPartNames, kAllAnnulusParts)
        .Single("BottomInnerRadius", &TNuvAnnulus::BottomInnerRadius, &TNuvAnnulus::SetBottomInnerRadius)
        .Single("TopInnerRadius", &TNuvAnnulus::TopInnerRadius, &TNuvAnnulus::SetTopInnerRadius)
        .Single("TopRadius", &TNuvAnnulus::TopRadius, &TNuvAnnulus::SetTopRadius);
  }
  {
    TPublishedBuilder<TNuvArrowLine> b("TNuvArrowLine", "TNuvCylinderBase");
    // The default is a mask built from enumerators. Numbered from zero in the order of the name
    // table, alLine gives 1 and alTopArrow gives 2, so the default is 3, and alBottomArrow, which
    // would add 4, is left out.
    b.Creatable()
        .Set("Parts", &TNuvArrowLine::Parts, &TNuvArrowLine::SetParts, kArrowLinePartNames,
             (1 << alLine) | (1 << alTopArrow))
        .Single("TopRadius", &TNuvArrowLine::TopRadius, &TNuvArrowLine::SetTopRadius)
        .Single("TopArrowHeadHeight", &TNuvArrowLine::TopArrowHeadHeight, &TNuvArrowLine::SetTopArrowHeadHeight)
        .Single("TopArrowHeadRadius", &TNuvArrowLine::TopArrowHeadRadius, &TNuvArrowLine::SetTopArrowHeadRadius)
        .Single("BottomArrowHeadHeight", &TNuvArrowLine::BottomArrowHeadHeight,
                &TNuvArrowLine::SetBottomArrowHeadHeight)
        .Single("BottomArrowHeadRadius", &TNuvArrowLine::BottomArrowHeadRadius,
                &TNuvArrowLine::SetBottomArrowHeadRadius)
        .Enumeration("HeadStackingStyle", &TNuvArrowLine::HeadStackingStyle, &TNuvArrowLine::SetHeadStackingStyle,
                     kArrowHeadStackingStyleNames, ahssStacked);
  }
  {
    TPublishedBuilder<TNuvTorus> b("TNuvTorus", "TNuvSceneObject");
    b.Creatable()
        .Integer("Rings", &TNuvTorus::Rings, &TNuvTorus::SetRings, 25)
        .Integer("Sides", &TNuvTorus::Sides, &TNuvTorus::SetSides, 15)
        .Single("MinorRadius", &TNuvTorus::MinorRadius, &TNuvTorus::SetMinorRadius)
        .Single("MajorRadius", &TNuvTorus::MajorRadius, &TNuvTorus::SetMajorRadius);
  }
  {
    TPublishedBuilder<TNuvLineBase> b("TNuvLineBase", "TNuvImmaterialSceneObject");
    // The default pattern 0xFFFF is 65535, all sixteen bits set. It does not fit a signed 16-bit
    // type, so the accessors need a wider or unsigned one.
    b.Object("LineColor", [](TNuvLineBase* l) { return l->LineColor(); })
        .Integer("LinePattern", &TNuvLineBase::LinePattern, &TNuvLineBase::SetLinePattern, 0xFFFF)
        .Single("LineWidth", &TNuvLineBase::LineWidth, &TNuvLineBase::SetLineWidth, 1.0f)
        .Boolean("AntiAliased", &TNuvLineBase::AntiAliased, &TNuvLineBase::SetAntiAliased, false);
  }
  {
    // Nodes are not marked Creatable: they come into being through the Add function of the
    // collection that PublishNodes registers.
    TPublishedBuilder<TNuvLinesNode> b("TNuvLinesNode", "TNuvNode");
    // Stored qualifies the Color property just added: each node is asked through IsColorStored
    // whether its colour should be written.
    b.Object("Color", [](TNuvLinesNode* n) { return n->Color(); })
        .Stored([](TNuvLinesNode* n) { return n->IsColorStored(); });
  }
  {
    TPublishedBuilder<TNuvLines> b("TNuvLines", "TNuvLineBase");
    b.Creatable();
    // The chain is broken here because PublishNodes returns nothing; the remaining properties
    // continue on the same builder.
    PublishNodes(b, [](TNuvLines* l) { return l->Nodes(); });
    b.Enumeration("NodesAspect", &TNuvLines::NodesAspect, &TNuvLines::SetNodesAspect, kLineNodesAspectNames, lnaAxes)
        .Object("NodeColor", [](TNuvLines* l) { return l->NodeColor(); })
        .Integer("Division", &TNuvLines::Division, &TNuvLines::SetDivision, 10)
        .Enumeration("SplineMode", &TNuvLines::SplineMode, &TNuvLines::SetSplineMode, kLineSplineModeNames, lsmLines)
        .Set("Options", &TNuvLines::Options, &TNuvLines::SetOptions, kLinesOptionNames, 0)
        .Single("NodeSize", &TNuvLines::NodeSize, &TNuvLines::SetNodeSize, 1.0f);
  }
  {
    TPublishedBuilder<TNuvPolygonBase> b("TNuvPolygonBase", "TNuvSceneObject");
    // Division and SplineMode repeat those of TNuvLines, since the two classes have no common
    // parent that could publish them. A change to the default of 10 or to lsmLines has to be made
    // in both places if they are to stay alike.
    b.Integer("Division", &TNuvPolygonBase::Division, &TNuvPolygonBase::SetDivision, 10)
        .Enumeration("SplineMode", &TNuvPolygonBase::SplineMode, &TNuvPolygonBase::SetSplineMode,
                     kLineSplineModeNames, lsmLines);
    // Registered on the base, so TNuvPolygon receives Nodes by naming TNuvPolygonBase as its
    // parent and must not publish them again.
    PublishNodes(b, [](TNuvPolygonBase* p) { return p->Nodes(); });
  }
  {
    TPublishedBuilder<TNuvPolygon> b("TNuvPolygon", "TNuvPolygonBase");
    b.Creatable().Set("Parts", &TNuvPolygon::Parts, &TNuvPolygon::SetParts, kPolygonPartNames, kAllPolygonParts);
  }
}

}  // namespace nuv
