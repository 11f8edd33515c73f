/*
 * Builds an OpenSceneGraph tree and camera once, then runs the library's cull traversal over them
 * on demand, without drawing anything. The constructor turns the plain descriptions into scene
 * nodes, matrices and a reusable visitor, state graph and render stage. Cull clears those last
 * three, walks the tree with them and counts the render leaves that survive, so repeated calls do
 * the same work on an unchanged tree.
 */
#include "OsgCull.h"

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>


struct TOsgCull::TImpl {
  osg::ref_ptr<osg::Group> Root;
  osg::ref_ptr<osgUtil::CullVisitor> Visitor;
  osg::ref_ptr<osgUtil::StateGraph> Graph;
  osg::ref_ptr<osgUtil::RenderStage> Stage;
  osg::ref_ptr<osg::RefMatrix> Projection, ModelView;
  osg::ref_ptr<osg::Viewport> Viewport;
};

namespace {

osg::ref_ptr<osg::MatrixTransform> Transform(const TOsgMatrix& m) {
  osg::ref_ptr<osg::MatrixTransform> t = new osg::MatrixTransform(osg::Matrixd(m.data()));
  return t;
}

// One box of the given half extent; shared by every leaf, as the engine's leaves share a
// shape and differ only by placement.
osg::ref_ptr<osg::Geometry> Box(float e) {
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  // Bits 0, 1 and 2 of i choose the signs of x, y and z: i = 5 gives (e, -e, e).
  for (int i = 0; i < 8; ++i) corners->push_back({i & 1 ? e : -e, i & 2 ? e : -e, i & 4 ? e : -e});
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->setUseDisplayList(false);
  g->setVertexArray(corners.get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 8));
  return g;
}

// A bin keeps its leaves in its own list or under its state graphs, depending on how it was
// sorted, so both are summed; recursion adds the nested bins.
int LeavesIn(const osgUtil::RenderBin& bin) {
  int n = static_cast<int>(bin.getRenderLeafList().size());
  for (const osgUtil::StateGraph* s : bin.getStateGraphList()) n += static_cast<int>(s->_leaves.size());
  for (const auto& [order, child] : bin.getRenderBinList()) n += LeavesIn(*child);
  return n;
}

}  // namespace

TOsgCull::TOsgCull(const TOsgTreeDesc& tree, const TOsgCameraDesc& camera) : FImpl(std::make_unique<TImpl>()) {
  TImpl& s = *FImpl;
  const osg::ref_ptr<osg::Geometry> box = Box(tree.HalfExtent);
  osg::ref_ptr<osg::MatrixTransform> top = Transform(tree.Top);
  for (std::size_t g = 0; g < tree.Groups.size(); ++g) {
    osg::ref_ptr<osg::MatrixTransform> group = Transform(tree.Groups[g]);
    if (tree.GroupsDrawn) group->addChild(box.get());
    for (int i = 0; i < tree.LeavesPerGroup; ++i) {
      // With 1000 leaves per group, leaf 5 of group 2 is Leaves[2005].
      osg::ref_ptr<osg::MatrixTransform> leaf = Transform(tree.Leaves[g * tree.LeavesPerGroup + i]);
      leaf->addChild(box.get());
      group->addChild(leaf.get());
    }
    top->addChild(group.get());
  }
  if (tree.GroupsDrawn) top->addChild(box.get());
  s.Root = new osg::Group;
  s.Root->addChild(top.get());
  // Bounds are computed lazily and cached; asking here keeps that cost out of the first Cull.
  s.Root->getBound();

  s.Visitor = new osgUtil::CullVisitor;
  // Fixed near and far planes, as the engine's camera has: culling against all six planes.
  s.Visitor->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
  s.Visitor->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
  s.Graph = new osgUtil::StateGraph;
  s.Stage = new osgUtil::RenderStage;
  s.Viewport = new osg::Viewport(0, 0, camera.Width, camera.Height);
  s.Stage->setViewport(s.Viewport.get());
  s.Projection = new osg::RefMatrix(
      osg::Matrixd::frustum(camera.Left, camera.Right, camera.Bottom, camera.Top, camera.Near, camera.Far));
  const osg::Vec3d eye(camera.Eye[0], camera.Eye[1], camera.Eye[2]);
  const osg::Vec3d dir(camera.Direction[0], camera.Direction[1], camera.Direction[2]);
  const osg::Vec3d up(camera.Up[0], camera.Up[1], camera.Up[2]);
  s.ModelView = new osg::RefMatrix(osg::Matrixd::lookAt(eye, eye + dir, up));
}

TOsgCull::~TOsgCull() = default;

int TOsgCull::Cull() {
  TImpl& s = *FImpl;
  osgUtil::CullVisitor& cv = *s.Visitor;
  // Leaves and bins left from the previous call must go first, or they would upset this call's
  // count.
  cv.reset();
  s.Graph->clean();
  s.Stage->reset();
  cv.setStateGraph(s.Graph.get());
  cv.setRenderStage(s.Stage.get());
  cv.pushViewport(s.Viewport.get());
  cv.pushProjectionMatrix(s.Projection.get());
  // Pushed last, since the culling volume is derived from the projection already on the stack; the
  // pops below mirror this order.
  cv.pushModelViewMatrix(s.ModelView.get(), osg::Transform::ABSOLUTE_RF);
  s.Root->accept(cv);
  cv.popModelViewMatrix();
  cv.popProjectionMatrix();
  cv.popViewport();
  s.Stage->sort();
  s.Graph->prune();
  return LeavesIn(*s.Stage);
}
