// Example 2: a Qt window with the scene viewer. Objects of several kinds, a light, and a
// camera that orbits its target while the left button drags; the wheel zooms.
//   ./viewer
#include <QApplication>
#include <QMainWindow>

#include <Nuv/NuvObjects.h>
#include <Nuv/NuvSceneViewer.h>

using namespace nuv;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TNuvScene scene(nullptr);

  // A dummy cube is an invisible anchor: the camera orbits it.
  auto* centre = scene.Objects()->CreateChild<TNuvDummyCube>();

  auto* teapot = scene.Objects()->CreateChild<TNuvTeapot>();
  teapot->Material()->FrontProperties()->Diffuse()->SetColor({0.9f, 0.7f, 0.2f, 1});

  auto* cube = scene.Objects()->CreateChild<TNuvCube>();
  cube->Position()->SetPosition(-1.6f, 0, 0);
  cube->Material()->FrontProperties()->Diffuse()->SetColor({0.3f, 0.5f, 0.9f, 1});

  auto* ball = scene.Objects()->CreateChild<TNuvSphere>();
  ball->SetRadius(0.6f);
  ball->Position()->SetPosition(1.6f, 0, 0);
  ball->Material()->FrontProperties()->Diffuse()->SetColor({0.3f, 0.8f, 0.4f, 1});

  auto* light = scene.Objects()->CreateChild<TNuvLightSource>();
  light->Position()->SetPosition(5, 5, 8);

  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 1.5f, 6);
  camera->SetTargetObject(centre);

  QMainWindow window;
  window.setWindowTitle("Nuv viewer example");
  auto* viewer = new TNuvSceneViewer(&window);
  window.setCentralWidget(viewer);
  viewer->SetCamera(camera);
  viewer->Buffer()->SetBackgroundColor(clBlack);

  // Orbit: the drag's pixels become degrees around the target.
  int lastX = 0, lastY = 0;
  viewer->OnMouseDown = [&](Qt::MouseButton, int x, int y) { lastX = x, lastY = y; };
  viewer->OnMouseMove = [&](Qt::MouseButtons buttons, int x, int y) {
    if (buttons & Qt::LeftButton) {
      camera->OrbitAroundTarget(static_cast<float>(lastY - y), static_cast<float>(lastX - x));
      viewer->update();
    }
    lastX = x, lastY = y;
  };

  window.resize(640, 480);
  window.show();
  return app.exec();
}
