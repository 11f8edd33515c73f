// Example 4: a scene file (either form) in a window with the scene viewer, as written by
// SaveSceneToFile or `planet --save-scene`. The scene's first camera shows it (a camera
// looking at the origin when it has none); the left button orbits the camera around its
// target, the wheel moves it nearer or farther.
//   nuv-view scene.txt
#include <QApplication>
#include <QMainWindow>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <exception>

#include <Nuv/NuvObjects.h>
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvSceneViewer.h>

using namespace nuv;

namespace {

TNuvCamera* FirstCamera(TNuvBaseSceneObject* object) {
  for (TNuvBaseSceneObject* child : object->ChildList()) {
    if (auto* camera = dynamic_cast<TNuvCamera*>(child)) return camera;
    if (TNuvCamera* camera = FirstCamera(child)) return camera;
  }
  return nullptr;
}

// The wheel over the viewer scales the camera's distance to its target.
class TWheelZoom : public QObject {
public:
  TWheelZoom(TNuvCamera* camera, QWidget* viewer) : FCamera(camera), FViewer(viewer) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    const float notches = static_cast<float>(static_cast<QWheelEvent*>(event)->angleDelta().y()) / 120.0f;
    FCamera->ScaleDistanceToTarget(std::pow(1.1f, notches));
    FViewer->update();
    return true;
  }

private:
  TNuvCamera* FCamera;
  QWidget* FViewer;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: nuv-view SCENE-FILE\n");
    return 2;
  }
  TNuvScene scene(nullptr);
  try {
    LoadSceneFromFile(&scene, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuv-view: %s\n", e.what());
    return 1;
  }

  TNuvCamera* camera = FirstCamera(scene.Cameras());
  if (!camera) camera = FirstCamera(scene.Objects());
  if (!camera) {
    camera = scene.Cameras()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 2, 10);
  }
  // Orbiting needs a target: an invisible anchor at the origin when the camera has none.
  if (!camera->TargetObject()) camera->SetTargetObject(scene.Objects()->CreateChild<TNuvDummyCube>());

  QMainWindow window;
  window.setWindowTitle(QString("nuv-view - %1").arg(QString::fromLocal8Bit(argv[1])));
  auto* viewer = new TNuvSceneViewer(&window);
  window.setCentralWidget(viewer);
  viewer->SetCamera(camera);
  viewer->Buffer()->SetBackgroundColor(clBlack);

  int lastX = 0, lastY = 0;
  viewer->OnMouseDown = [&](Qt::MouseButton, int x, int y) { lastX = x, lastY = y; };
  viewer->OnMouseMove = [&](Qt::MouseButtons buttons, int x, int y) {
    if (buttons & Qt::LeftButton) {
      camera->OrbitAroundTarget(static_cast<float>(lastY - y), static_cast<float>(lastX - x));
      viewer->update();
    }
    lastX = x, lastY = y;
  };
  TWheelZoom zoom(camera, viewer);
  viewer->installEventFilter(&zoom);

  window.resize(640, 480);
  window.show();
  return app.exec();
}
