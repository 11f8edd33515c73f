/*
 * Checks how the Mt entries turn one texture coordinate call into none, one or several GL calls,
 * depending on the mapping in force. A test picks a mapping, calls the entries while a recording
 * GL stands in for the real one, and compares the recorded texts in order. Mapping and extension
 * flags are global state, so the fixture returns the mapping to null on both sides of a test. The
 * last tests cover deferred changes and the multitexture precondition.
 */
#include <Nuv/XOpenGL.h>
#include "RecordingGL.h"

#include <gtest/gtest.h>

using namespace nuv;

namespace {

// Each test starts from the start-up mode with multitexturing available.
class XOpenGLTest : public ::testing::Test {
protected:
  void SetUp() override {
    // TwoUnitModesNeedMultitexture clears this global flag and leaves it cleared, so it has to be
    // set again here for whichever test runs next.
    GLExt.ARB_multitexture = true;
    SetTexCoordMapping(mtcmNull);
    gl.Clear();
  }
  void TearDown() override { SetTexCoordMapping(mtcmNull); }
  TRecordingGL gl;
};

TEST_F(XOpenGLTest, NullModeDropsEverything) {
  MtTexCoord2f(0.25f, 0.75f);
  MtEnable(GL_TEXTURE_2D);
  MtTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  EXPECT_TRUE(gl.Calls().empty()) << gl.Dump();
}

TEST_F(XOpenGLTest, ModesLeadEachEntryWhereTheyShould) {
  struct Case { const char* name; TMapTexCoordMode mode; TStrings coord, enable, client; };
  const Case cases[] = {
      {"main", mtcmMain, {"glTexCoord2f(0.25, 0.75)"}, {"glEnable(GL_TEXTURE_2D)"},
       {"glEnableClientState(GL_TEXTURE_COORD_ARRAY)"}},
      {"dual", mtcmDual,
       {"glTexCoord2f(0.25, 0.75)", "glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0.25, 0.75)"},
       {"glEnable(GL_TEXTURE_2D)", "glActiveTextureARB(GL_TEXTURE1_ARB)",
        "glEnable(GL_TEXTURE_2D)", "glActiveTextureARB(GL_TEXTURE0_ARB)"},
       {"glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
        "glClientActiveTextureARB(GL_TEXTURE1_ARB)",
        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
        "glClientActiveTextureARB(GL_TEXTURE0_ARB)"}},
      {"second", mtcmSecond, {"glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0.25, 0.75)"},
       {"glActiveTextureARB(GL_TEXTURE1_ARB)", "glEnable(GL_TEXTURE_2D)",
        "glActiveTextureARB(GL_TEXTURE0_ARB)"},
       {"glClientActiveTextureARB(GL_TEXTURE1_ARB)",
        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
        "glClientActiveTextureARB(GL_TEXTURE0_ARB)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetTexCoordMapping(c.mode);
    EXPECT_EQ(TexCoordMapping(), c.mode);
    gl.Clear();
    // The coordinate call carries its unit as an argument, so no unit is selected around it. The
    // enable calls act on the selected unit, so "second" expects three calls: select unit 1,
    // enable, go back to unit 0.
    MtTexCoord2f(0.25f, 0.75f);
    EXPECT_EQ(gl.Texts(), c.coord);
    gl.Clear();
    MtEnable(GL_TEXTURE_2D);
    EXPECT_EQ(gl.Texts(), c.enable);
    gl.Clear();
    MtEnableClientState(GL_TEXTURE_COORD_ARRAY);
    EXPECT_EQ(gl.Texts(), c.client);
  }
}

TEST_F(XOpenGLTest, ArbitraryUnitsInListOrder) {
  SetTexCoordMappingUnits({GL_TEXTURE2_ARB, GL_TEXTURE0_ARB});
  EXPECT_EQ(TexCoordMapping(), mtcmArbitrary);
  const GLfloat v[3] = {1, 2, 3};
  MtTexCoord3fv(v);
  MtTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  // Unit 0 is selected twice at the end: first as the second entry of the list, then as the
  // closing return to unit 0 that follows whatever the list holds.
  EXPECT_EQ(gl.Texts(), (TStrings{"glMultiTexCoord3fvARB(GL_TEXTURE2_ARB, [1, 2, 3])",
                                  "glMultiTexCoord3fvARB(GL_TEXTURE0_ARB, [1, 2, 3])",
                                  "glActiveTextureARB(GL_TEXTURE2_ARB)",
                                  "glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP)",
                                  "glActiveTextureARB(GL_TEXTURE0_ARB)",
                                  "glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP)",
                                  "glActiveTextureARB(GL_TEXTURE0_ARB)"}))
      << gl.Dump();
}

TEST_F(XOpenGLTest, UpdateBlocksApplyOnlyTheLastChangeAtTheOutermostEnd) {
  SetTexCoordMapping(mtcmMain);
  const auto mainEntry = MtTexCoord2f;
  BeginTexCoordMappingUpdate();
  // Dual is replaced by main before the block ends, so the entry must still equal the pointer
  // saved above.
  SetTexCoordMapping(mtcmDual);
  SetTexCoordMapping(mtcmMain);
  EndTexCoordMappingUpdate();
  EXPECT_EQ(TexCoordMapping(), mtcmMain);
  EXPECT_EQ(MtTexCoord2f, mainEntry);

  BeginTexCoordMappingUpdate();
  BeginTexCoordMappingUpdate();
  SetTexCoordMapping(mtcmSecond);
  EndTexCoordMappingUpdate();
  EXPECT_EQ(TexCoordMapping(), mtcmMain);  // inner end: nothing yet
  EndTexCoordMappingUpdate();
  EXPECT_EQ(TexCoordMapping(), mtcmSecond);
}

TEST_F(XOpenGLTest, MainModeTakesTheTableAtTheSwitch) {
  SetTexCoordMapping(mtcmMain);
  // In main mode the entries are the table's own functions, with no wrapper between.
  EXPECT_EQ(MtTexCoord2f, GL.glTexCoord2f);
  EXPECT_EQ(MtDisable, GL.glDisable);
}

TEST_F(XOpenGLTest, TwoUnitModesNeedMultitexture) {
  GLExt.ARB_multitexture = false;
  for (TMapTexCoordMode mode : {mtcmDual, mtcmSecond}) {
    try {
      SetTexCoordMapping(mode);
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Assertion failure");
      EXPECT_EQ(e.Source(), "Source/Base/XOpenGL");
    }
    EXPECT_EQ(TexCoordMapping(), mtcmNull);
  }
  // A list that names just unit 0 is refused too: the precondition concerns the extension, not the
  // units asked for.
  EXPECT_THROW(SetTexCoordMappingUnits({GL_TEXTURE0_ARB}), EAssertionFailed);
}

}  // namespace
