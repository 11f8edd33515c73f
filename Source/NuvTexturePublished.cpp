// Published properties of colours, face properties, texture images, textures, materials
// and the material library. Pictures of images kept in memory travel as PNG data in
// binary properties of their own.
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvTexture.h>

namespace nuv {

const TValueNames kPolygonModeNames{"pmFill", "pmLines", "pmPoints"};
// The texture name lists run parallel to the enums in NuvTextureObject.h: twVertical, for
// instance, has the value 2 and stands third in its list. A new enumerator needs its name at the
// same position here.
const TValueNames kTextureModeNames{"tmDecal", "tmModulate", "tmBlend", "tmReplace"};
const TValueNames kTextureWrapNames{"twBoth", "twNone", "twVertical", "twHorizontal"};
const TValueNames kTextureFormatNames{"tfDefault", "tfRGB", "tfRGBA", "tfRGB16", "tfRGBA16",
                                      "tfAlpha", "tfLuminance", "tfLuminanceAlpha", "tfIntensity"};
const TValueNames kTextureCompressionNames{"tcDefault", "tcNone", "tcStandard", "tcHighQuality", "tcHighSpeed"};
const TValueNames kTextureFilteringQualityNames{"tfIsotropic", "tfAnisotropic"};
const TValueNames kTextureMappingModeNames{"tmmUser", "tmmObjectLinear", "tmmEyeLinear", "tmmSphere",
                                           "tmmCubeMapReflection", "tmmCubeMapNormal", "tmmCubeMapLight0"};
const TValueNames kTextureImageAlphaNames{"tiaDefault", "tiaAlphaFromIntensity", "tiaSuperBlackTransparent",
                                          "tiaLuminance", "tiaLuminanceSqrt", "tiaOpaque",
                                          "tiaTopLeftPointColorTransparent", "tiaInverseLuminance",
                                          "tiaInverseLuminanceSqrt"};
// Shares its order with the minFilters table in TNuvTexture::SendParameters: the last name,
// miLinearMipmapLinear at index 5, matches GL_LINEAR_MIPMAP_LINEAR there. Reorder one and the
// other has to follow.
const TValueNames kMinFilterNames{"miNearest", "miLinear", "miNearestMipmapNearest", "miLinearMipmapNearest",
                                  "miNearestMipmapLinear", "miLinearMipmapLinear"};
const TValueNames kMagFilterNames{"maNearest", "maLinear"};
const TValueNames kBlendingModeNames{"bmOpaque", "bmTransparency", "bmAdditive"};
const TValueNames kFaceCullingNames{"fcBufferDefault", "fcCull", "fcNoCull"};
const TValueNames kMaterialOptionNames{"moIgnoreFog", "moNoLighting"};

namespace {

/// A picture as a binary property: its PNG bytes, written when it is not empty.
void DefinePicture(TFiler& filer, const std::string& name, const TNuvPicture& picture,
                   std::function<void(const TNuvPicture&)> store) {
  // The reader keeps its own copies of `name` and `store`, since the name may be a temporary
  // string built for this call, as with the cube map faces. The writer refers to `picture` itself,
  // so the picture must live until the filer has finished with the property.
  filer.DefineBinaryProperty(
      name,
      [name, store](TStream& stream) {
        // The whole stream is taken as one PNG, so nothing else may be put into the property. A
        // stream of size 0 skips the read.
        std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
        if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        store(LoadPNGFromMemory(bytes.data(), bytes.size(), name));
      },
      [&picture](TStream& stream) {
        // The PNG is encoded when the writer runs, not when the property is defined.
        const std::string bytes = SavePNGToMemory(picture);
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      },
      !picture.IsEmpty());
}

// A material linked to a library material leaves its own look out of the stored data. Used below
// for the face properties, the blending mode and the texture; the options, the culling and the
// link itself do not depend on it.
bool OwnAppearanceStored(TNuvMaterial* m) { return m->LinkedLibMaterial() == nullptr; }

}  // namespace

// Each block describes one class with a builder of its own. A Stored or NotStored call refers to
// the property named just before it in the chain, so a new property must not be put between the
// two.
void RegisterNuvTexturePublished() {
  {
    // The channels travel together in the binary property "Color".
    TPublishedBuilder<TNuvColor> b("TNuvColor", "");
    b.Single("Red", &TNuvColor::Red, &TNuvColor::SetRed).NotStored()
        .Single("Green", &TNuvColor::Green, &TNuvColor::SetGreen).NotStored()
        .Single("Blue", &TNuvColor::Blue, &TNuvColor::SetBlue).NotStored()
        .Single("Alpha", &TNuvColor::Alpha, &TNuvColor::SetAlpha).NotStored();
  }
  {
    TPublishedBuilder<TNuvFaceProperties> b("TNuvFaceProperties", "");
    // Sub-objects such as the colours are given by a getter alone: they belong to the face
    // properties and are filled in place, never replaced.
    b.Object("Ambient", [](TNuvFaceProperties* f) { return f->Ambient(); })
        .Object("Diffuse", [](TNuvFaceProperties* f) { return f->Diffuse(); })
        .Object("Emission", [](TNuvFaceProperties* f) { return f->Emission(); })
        .Integer("Shininess", &TNuvFaceProperties::Shininess, &TNuvFaceProperties::SetShininess, 0)
        .Enumeration("PolygonMode", &TNuvFaceProperties::PolygonMode, &TNuvFaceProperties::SetPolygonMode,
                     kPolygonModeNames, pmFill)
        .Object("Specular", [](TNuvFaceProperties* f) { return f->Specular(); });
  }
  { TPublishedBuilder<TNuvTextureImage> b("TNuvTextureImage", ""); }
  {
    // The second argument names the base class, whose own block stands before those of the image
    // classes.
    TPublishedBuilder<TNuvBlankImage> b("TNuvBlankImage", "TNuvTextureImage");
    b.Integer("Width", &TNuvBlankImage::Width, &TNuvBlankImage::SetWidth, 256)
        .Integer("Height", &TNuvBlankImage::Height, &TNuvBlankImage::SetHeight, 256);
  }
  {
    TPublishedBuilder<TNuvPersistentImage> b("TNuvPersistentImage", "TNuvTextureImage");
    // A loaded picture goes in through SetPicture, the same way as one assigned by the program,
    // and not into the image's data directly.
    b.Binary([](TNuvPersistentImage* image, TFiler& filer) {
      DefinePicture(filer, "PictureData", image->Picture(),
                    [image](const TNuvPicture& picture) { image->SetPicture(picture); });
    });
  }
  {
    TPublishedBuilder<TNuvPicFileImage> b("TNuvPicFileImage", "TNuvTextureImage");
    // Only the file name is stored for this class. The picture itself is not part of the saved
    // data, so the file has to be found again when it is needed.
    b.String("PictureFileName", &TNuvPicFileImage::PictureFileName, &TNuvPicFileImage::SetPictureFileName);
  }
  {
    TPublishedBuilder<TNuvCubeMapImage> b("TNuvCubeMapImage", "TNuvTextureImage");
    b.Binary([](TNuvCubeMapImage* image, TFiler& filer) {
      // The order is that of the OpenGL cube map face constants, so index 3 is stored as
      // PictureNY. The names are keys in saved data: renaming one would leave the faces stored
      // under the old name unread.
      static const char* const faces[6] = {"PicturePX", "PictureNX", "PicturePY", "PictureNY", "PicturePZ", "PictureNZ"};
      // Each face is a property of its own and empty faces are not written, so a partly filled
      // cube map can be saved. The lambda copies `face`, which keeps its index after the loop has
      // moved on.
      for (int face = 0; face < 6; ++face)
        DefinePicture(filer, faces[face], image->Picture(face),
                      [image, face](const TNuvPicture& picture) { image->SetPicture(face, picture); });
    });
  }
  {
    // The defaults given in this chain repeat the initial field values of TNuvTexture, such as
    // tmDecal, twBoth and Disabled = true. Change one in the class and it has to change here too.
    // ImageClassName is left out for a TNuvPersistentImage because the constructor already makes
    // one; another name goes through SetImageClassName, which raises ETexture if the class is not
    // registered.
    TPublishedBuilder<TNuvTexture> b("TNuvTexture", "");
    // The class first, so that a loaded texture makes its image before the image's data.
    b.String("ImageClassName", &TNuvTexture::ImageClassName, &TNuvTexture::SetImageClassName)
        .Stored([](TNuvTexture* t) { return dynamic_cast<TNuvPersistentImage*>(t->Image()) == nullptr; })
        .Object("Image", [](TNuvTexture* t) { return t->Image(); })
        .Enumeration("ImageAlpha", &TNuvTexture::ImageAlpha, &TNuvTexture::SetImageAlpha, kTextureImageAlphaNames,
                     tiaDefault)
        .Enumeration("MagFilter", &TNuvTexture::MagFilter, &TNuvTexture::SetMagFilter, kMagFilterNames, maLinear)
        .Enumeration("MinFilter", &TNuvTexture::MinFilter, &TNuvTexture::SetMinFilter, kMinFilterNames,
                     miLinearMipmapLinear)
        .Enumeration("TextureMode", &TNuvTexture::TextureMode, &TNuvTexture::SetTextureMode, kTextureModeNames,
                     tmDecal)
        .Enumeration("TextureWrap", &TNuvTexture::TextureWrap, &TNuvTexture::SetTextureWrap, kTextureWrapNames,
                     twBoth)
        .Enumeration("TextureFormat", &TNuvTexture::TextureFormat, &TNuvTexture::SetTextureFormat,
                     kTextureFormatNames, tfDefault)
        .Enumeration("Compression", &TNuvTexture::Compression, &TNuvTexture::SetCompression,
                     kTextureCompressionNames, tcDefault)
        .Enumeration("FilteringQuality", &TNuvTexture::FilteringQuality, &TNuvTexture::SetFilteringQuality,
                     kTextureFilteringQualityNames, tfIsotropic)
        .Enumeration("MappingMode", &TNuvTexture::MappingMode, &TNuvTexture::SetMappingMode,
                     kTextureMappingModeNames, tmmUser)
        // Made on first use with (1, 0, 0, 0): stored once they hold something else.
        .Object("MappingSCoordinates", [](TNuvTexture* t) { return t->MappingSCoordinates(); })
        .Stored([](TNuvTexture* t) { return !t->MappingSCoordinates()->SameAs(TVector{1, 0, 0, 0}); })
        .Object("MappingTCoordinates", [](TNuvTexture* t) { return t->MappingTCoordinates(); })
        .Stored([](TNuvTexture* t) { return !t->MappingTCoordinates()->SameAs(TVector{1, 0, 0, 0}); })
        .Boolean("Disabled", &TNuvTexture::Disabled, &TNuvTexture::SetDisabled, true);
  }
  {
    // BackProperties is stored only if the material has them and is not linked to a library
    // material; front properties, blending and texture need only the second condition.
    TPublishedBuilder<TNuvMaterial> b("TNuvMaterial", "");
    b.Object("BackProperties", [](TNuvMaterial* m) { return m->BackProperties(); })
        .Stored([](TNuvMaterial* m) { return m->HasBackProperties() && OwnAppearanceStored(m); })
        .Object("FrontProperties", [](TNuvMaterial* m) { return m->FrontProperties(); })
        .Stored(OwnAppearanceStored)
        .Enumeration("BlendingMode", &TNuvMaterial::BlendingMode, &TNuvMaterial::SetBlendingMode, kBlendingModeNames,
                     bmOpaque)
        .Stored(OwnAppearanceStored)
        .Set("MaterialOptions", &TNuvMaterial::MaterialOptions, &TNuvMaterial::SetMaterialOptions,
             kMaterialOptionNames, 0)
        .Object("Texture", [](TNuvMaterial* m) { return m->Texture(); })
        .Stored(OwnAppearanceStored)
        .Enumeration("FaceCulling", &TNuvMaterial::FaceCulling, &TNuvMaterial::SetFaceCulling, kFaceCullingNames,
                     fcBufferDefault)
        .Component("MaterialLibrary", [](TNuvMaterial* m) { return m->MaterialLibrary(); },
                   [](TNuvMaterial* m, TComponent* c) {
                     // The cast gives null both for no component and for one of another class, so
                     // `c` tells them apart. A null `c` passes and clears the library, while a
                     // component that is not a material library raises EPropertyError before the
                     // material is touched.
                     auto* library = dynamic_cast<TNuvMaterialLibrary*>(c);
                     if (c && !library) throw EPropertyError("Invalid property value");
                     m->SetMaterialLibrary(library);
                   })
        .String("LibMaterialName", &TNuvMaterial::LibMaterialName, &TNuvMaterial::SetLibMaterialName, "");
  }
  {
    TPublishedBuilder<TNuvLibMaterial> b("TNuvLibMaterial", "");
    // Tag is a plain data member without a setter, hence the lambda that writes it. Texture2Name
    // is kept as a name and not as a reference to the other material.
    b.String("Name", &TNuvLibMaterial::Name, &TNuvLibMaterial::SetName)
        .Object("Material", [](TNuvLibMaterial* m) { return m->Material(); })
        .Integer("Tag", &TNuvLibMaterial::Tag, [](TNuvLibMaterial* m, std::int32_t v) { m->Tag = v; }, 0)
        .Object("TextureOffset", [](TNuvLibMaterial* m) { return m->TextureOffset(); })
        .Object("TextureScale", [](TNuvLibMaterial* m) { return m->TextureScale(); })
        .String("Texture2Name", &TNuvLibMaterial::Texture2Name, &TNuvLibMaterial::SetTexture2Name, "")
        .Component("Shader", [](TNuvLibMaterial* m) { return m->Shader(); },
                   [](TNuvLibMaterial* m, TComponent* c) {
                     // Same rule as for MaterialLibrary: null removes the shader, a component of
                     // another class is refused and the present shader stays.
                     auto* shader = dynamic_cast<TNuvShader*>(c);
                     if (c && !shader) throw EPropertyError("Invalid property value");
                     m->SetShader(shader);
                   });
  }
  {
    TPublishedBuilder<TNuvMaterialLibrary> b("TNuvMaterialLibrary", "");
    // The collection is handled through four functions, for count, item, add and clear, so a
    // reader can empty the list and fill entries made by Add. A library without materials stores
    // no Materials property.
    b.Creatable()
        .Collection("Materials", [](TNuvMaterialLibrary* l) { return l->Materials(); },
                    [](TNuvLibMaterials* m) { return m->Count(); },
                    [](TNuvLibMaterials* m, int i) { return m->Items(i); },
                    [](TNuvLibMaterials* m) { return m->Add(); }, [](TNuvLibMaterials* m) { m->Clear(); })
        .Stored([](TNuvMaterialLibrary* l) { return l->Materials()->Count() > 0; })
        .String("TexturePaths", &TNuvMaterialLibrary::TexturePaths, &TNuvMaterialLibrary::SetTexturePaths, "")
        .Event("OnTextureNeeded", &TNuvMaterialLibrary::OnTextureNeeded);
  }
}

}  // namespace nuv
