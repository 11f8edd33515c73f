// The FBConfig search on the recording GL: which attribute lists are tried, in order.
#include <gtest/gtest.h>

#include <Nuv/NuvGLXContext.h>
#include "RecordingGL.h"

#include <GL/glxtokens.h>

using namespace nuv;

namespace {

const int SampleBuffers = 100000, Samples = 100001;  // GLX_SAMPLE_BUFFERS, GLX_SAMPLES

// Attribute lists are flat pairs closed by a single 0, so the loop steps by two and stops before
// an unpaired last element: in {1, 11, 3, 30, 0} it looks at indices 0 and 2 and never takes the 0
// for an attribute.
int Value(const std::vector<int>& attribs, int attribute) {
  for (std::size_t i = 0; i + 1 < attribs.size(); i += 2)
    if (attribs[i] == attribute) return attribs[i + 1];
  return -1;  // absent
}

// One recorded attribute list, reduced to the four values the search varies; -1 means the
// attribute was not in the list at all.
struct TTry { int caveat, colour, depth, samples; };

TEST(NuvGLXContextSearch, FallBackChain) {
  struct Case {
    const char* name;
    int colour, depth;
    TNuvAntiAliasing aa;
    int acceptedTry;  // index of the first try that finds configs, -1 = none
    std::vector<TTry> tries;
  };
  const int none = GLX_NONE;
  // In the 4x row, the first try asks for 24, 16 and 4 samples and gets no configs; the second
  // asks for colour 16 with no samples pair and, being index 1, gets three. In the first row
  // nothing is accepted, so the whole chain shows, and its last try goes back to colour 32 and
  // depth 32.
  const Case cases[] = {
      {"depth 32 falls to 24, 16, colour 16, then without caveat", 32, 32, aaDefault, -1,
       {{none, 32, 32, -1}, {none, 32, 24, -1}, {none, 32, 16, -1}, {none, 16, 16, -1},
        {-1, 32, 32, -1}}},
      {"depth 24 accepted at 16", 32, 24, aaDefault, 1, {{none, 32, 24, -1}, {none, 32, 16, -1}}},
      {"4x dropped without a new try of its own", 24, 16, aa4x, 1,
       {{none, 24, 16, 4}, {none, 16, 16, -1}}},
      {"first try accepted", 32, 24, aa2x, 0, {{none, 32, 24, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    GLXExt.ARB_multisample = true;
    std::vector<TTry> tries;
    gl.FBConfigChooser = [&](const std::vector<int>& a) {
      tries.push_back({Value(a, GLX_CONFIG_CAVEAT), Value(a, GLX_BUFFER_SIZE),
                       Value(a, GLX_DEPTH_SIZE), Value(a, Samples)});
      // The try just recorded has index size - 1, which is 0 or more, so an acceptedTry of -1
      // refuses them all.
      return static_cast<int>(tries.size()) - 1 == c.acceptedTry ? 3 : 0;
    };
    TNuvGLXContext context;
    context.SetColorBitCount(c.colour);
    context.SetDepthBitCount(c.depth);
    context.SetAntiAliasing(c.aa);
    context.ClearIntAttribs();
    context.AddIntAttrib(GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT);
    const auto configs = context.ChooseARBFormat(nullptr, 0);
    EXPECT_EQ(configs.size(), c.acceptedTry >= 0 ? 3u : 0u);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(tries.size(), c.tries.size());
    for (std::size_t i = 0; i < tries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tries[i].caveat, c.tries[i].caveat);
      EXPECT_EQ(tries[i].colour, c.tries[i].colour);
      EXPECT_EQ(tries[i].depth, c.tries[i].depth);
      EXPECT_EQ(tries[i].samples, c.tries[i].samples);
    }
    // The caller's own attribute has to outlast the search, however many tries it took.
    EXPECT_EQ(Value(context.IntAttribs(), GLX_DRAWABLE_TYPE), GLX_PBUFFER_BIT);
  }
}

TEST(NuvGLXContextSearch, NoMultisampleAttributesWithoutTheExtension) {
  TRecordingGL gl;
  GLXExt.ARB_multisample = false;
  std::vector<int> sent;
  // Accepts whatever it is given, so the first list satisfies the search.
  gl.FBConfigChooser = [&](const std::vector<int>& a) { sent = a; return 1; };
  TNuvGLXContext context;
  context.SetAntiAliasing(aa4x);
  context.ChooseARBFormat(nullptr, 0);
  EXPECT_EQ(Value(sent, SampleBuffers), -1);
  EXPECT_EQ(Value(sent, Samples), -1);
}

TEST(NuvGLXContextSearch, AttributeListOperations) {
  TNuvGLXContext context;
  context.AddIntAttrib(1, 10);
  context.AddIntAttrib(2, 20);
  context.ChangeIntAttrib(1, 11);
  // Attribute 3 is not in the list yet: a change then appends the pair, while the change of 1
  // above replaced its value in place.
  context.ChangeIntAttrib(3, 30);
  context.DropIntAttrib(2);
  EXPECT_EQ(context.IntAttribs(), (std::vector<int>{1, 11, 3, 30, 0}));
  context.ClearIntAttribs();
  // A cleared list still holds its terminator.
  EXPECT_EQ(context.IntAttribs(), (std::vector<int>{0}));
}

TEST(NuvGLXContextSearch, RegisteredAtStartUp) {
  EXPECT_TRUE(ContextManager()->IsContextClassRegistered("TNuvGLXContext"));
  // The cast gives null for any other class, so this checks which class the manager creates by
  // default, beyond its being registered.
  EXPECT_NE(dynamic_cast<TNuvGLXContext*>(ContextManager()->NewContext().get()), nullptr);
}

}  // namespace
