// Example 3: the gallery. Every scene-object class the engine has registered, each in its own
// cell of a grid, lit, with a material where the class has one, labelled by its class name,
// saved as one PNG. The classes are read from the registry at run time, so a new primitive
// joins the gallery by registering itself; classes that need more than a default object to
// show (points, proxies, lights, cameras...) get a few lines of set-up below.
//   gallery [--check] [gallery.png]
// --check: exits 1 when a class's cell shows nothing but the background.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSkydome.h>
#include <Nuv/OpenGL12.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace nuv;

namespace {

constexpr int CellSize = 200, LabelHeight = 26;

// One cell's scene: its own object, a light, and a camera looking at the origin.
struct TCell {
  TNuvScene Scene{nullptr};
  TNuvDummyCube* Target = nullptr;
  TNuvLightSource* Light = nullptr;
  TNuvCamera* Camera = nullptr;
  TNuvBaseSceneObject* Object = nullptr;
};

TNuvCustomSceneObject* WithMaterial(TNuvBaseSceneObject* object) { return dynamic_cast<TNuvCustomSceneObject*>(object); }

// Set-up beyond the default for the classes whose default object shows nothing by itself.
const std::map<std::string, std::function<void(TCell&)>>& Dressers() {
  static const std::map<std::string, std::function<void(TCell&)>> dressers = {
      {"TNuvPoints",
       [](TCell& c) {
         auto* points = static_cast<TNuvPoints*>(c.Object);
         for (int i = 0; i < 200; ++i) {
           const float a = i * 0.35f, r = 0.1f + i * 0.0045f;
           points->Positions()->Add(TAffineVector{r * std::cos(a), r * std::sin(a), 0});
           points->Colors()->Add(TVector{0.4f + 0.6f * (i % 3 == 0), 0.5f + 0.5f * (i % 3 == 1), 1, 1});
         }
         points->SetSize(5);
         points->GeometryChanged();
       }},
      {"TNuvDummyCube", [](TCell& c) { static_cast<TNuvDummyCube*>(c.Object)->SetVisibleAtRunTime(true); }},
      {"TNuvProxyObject",
       [](TCell& c) {
         // The master teapot on the left, drawn a second time by the proxy on the right.
         auto* master = c.Scene.Objects()->CreateChild<TNuvTeapot>();
         master->Position()->SetPosition(-0.7f, 0, 0);
         master->Scale()->SetValue(TVector{0.6f, 0.6f, 0.6f, 0});
         master->Material()->FrontProperties()->Diffuse()->SetColor({0.7f, 0.7f, 0.7f, 1});
         auto* proxy = static_cast<TNuvProxyObject*>(c.Object);
         proxy->SetMasterObject(master);
         proxy->Position()->SetPosition(0.7f, 0, 0);
       }},
      {"TNuvDirectOpenGL",
       [](TCell& c) {
         static_cast<TNuvDirectOpenGL*>(c.Object)->OnRender = [](TRenderContextInfo&) {
           GL.glDisable(GL_LIGHTING);
           GL.glBegin(GL_TRIANGLES);
           GL.glColor3f(1, 0.2f, 0.2f), GL.glVertex3f(-0.8f, -0.6f, 0);
           GL.glColor3f(0.2f, 1, 0.2f), GL.glVertex3f(0.8f, -0.6f, 0);
           GL.glColor3f(0.3f, 0.3f, 1), GL.glVertex3f(0, 0.8f, 0);
           GL.glEnd();
           GL.glEnable(GL_LIGHTING);
         };
       }},
      {"TNuvLightSource",
       [](TCell& c) {
         // The class shown by its light: a red spot on a white sphere, the default light off.
         c.Light->SetShining(false);
         auto* spot = static_cast<TNuvLightSource*>(c.Object);
         spot->Position()->SetPosition(1.5f, 1.5f, 2);
         spot->SetLightStyle(lsSpot);
         spot->SpotDirection()->SetDirection(-1.5f, -1.5f, -2);
         spot->SetSpotCutOff(25);
         spot->Diffuse()->SetColor({1, 0.3f, 0.2f, 1});
         auto* ball = c.Scene.Objects()->CreateChild<TNuvSphere>();
         ball->SetSlices(48), ball->SetStacks(32);
         ball->Material()->FrontProperties()->Diffuse()->SetColor({1, 1, 1, 1});
       }},
      {"TNuvCamera",
       [](TCell& c) {
         // The class shown by its view: the cell is seen through this camera, from low down.
         auto* camera = static_cast<TNuvCamera*>(c.Object);
         camera->Position()->SetPosition(1.6f, -0.6f, 2.4f);
         camera->SetTargetObject(c.Target);
         c.Camera = camera;
         auto* teapot = c.Scene.Objects()->CreateChild<TNuvTeapot>();
         teapot->Material()->FrontProperties()->Diffuse()->SetColor({0.8f, 0.6f, 0.3f, 1});
       }},
      {"TNuvLines",
       [](TCell& c) {
         // A wave through seven nodes, drawn as a cubic spline; the nodes show as cubes.
         auto* lines = static_cast<TNuvLines*>(c.Object);
         for (int i = 0; i < 7; ++i) lines->Nodes()->AddNode(-1.2f + 0.4f * i, 0.5f * std::sin(i * 1.1f), 0);
         lines->SetSplineMode(lsmCubicSpline);
         lines->SetDivision(12);
         lines->SetLineWidth(3);
         const TNuvColor colour(nullptr, TVector{1, 0.8f, 0.3f, 1});
         lines->SetLineColor(&colour);
       }},
      {"TNuvPolygon",
       [](TCell& c) {
         // A five-pointed star facing the camera.
         auto* polygon = static_cast<TNuvPolygon*>(c.Object);
         for (int i = 0; i < 10; ++i) {
           const float a = 1.5708f + i * 0.6283f, r = i % 2 ? 0.38f : 0.9f;
           polygon->Nodes()->AddNode(r * std::cos(a), r * std::sin(a), 0);
         }
       }},
      {"TNuvSkyDome",
       [](TCell& c) {
         // Bands from the ground up to the zenith, and stars. The dome's zenith is its +Z
         // axis: the camera looks 18 degrees up that way, over the horizon.
         auto* dome = static_cast<TNuvSkyDome*>(c.Object);
         const struct { float start, stop; TVector from, to; } bands[] = {
             {-90, 0, {0.05f, 0.04f, 0.03f, 1}, {0.3f, 0.22f, 0.15f, 1}},
             {0, 20, {0.95f, 0.55f, 0.25f, 1}, {0.35f, 0.45f, 0.8f, 1}},
             {20, 90, {0.35f, 0.45f, 0.8f, 1}, {0.02f, 0.04f, 0.2f, 1}}};
         for (const auto& b : bands) {
           TSkyDomeBand* band = dome->Bands()->Add();
           band->SetStartAngle(b.start), band->SetStopAngle(b.stop), band->SetStacks(4);
           const TNuvColor from(nullptr, b.from), to(nullptr, b.to);
           band->SetStartColor(&from), band->SetStopColor(&to);
         }
         dome->Stars()->ScatterRandomStars(400, clWhite, true);
         dome->GeometryChanged();
         c.Camera->Position()->SetPosition(0, 3, -1);
       }},
      {"TNuvEarthSkyDome",
       [](TCell& c) {
         static_cast<TNuvEarthSkyDome*>(c.Object)->SetSunElevation(25);
         c.Camera->Position()->SetPosition(0, 3, -1);
       }},
  };
  return dressers;
}

// A different colour for each cell.
TVector Palette(int i) {
  static const TVector colours[] = {{0.9f, 0.4f, 0.3f, 1}, {0.3f, 0.7f, 0.9f, 1}, {0.5f, 0.85f, 0.35f, 1},
                                    {0.95f, 0.8f, 0.3f, 1}, {0.75f, 0.45f, 0.9f, 1}, {0.4f, 0.85f, 0.75f, 1}};
  return colours[i % 6];
}

// Renders one class's cell, RGBA top row first.
std::vector<std::uint8_t> RenderCell(const std::string& className, int index) {
  TCell c;
  c.Target = c.Scene.Objects()->CreateChild<TNuvDummyCube>();
  c.Light = c.Scene.Objects()->CreateChild<TNuvLightSource>();
  c.Light->Position()->SetPosition(4, 5, 6);
  c.Camera = c.Scene.Cameras()->CreateChild<TNuvCamera>();
  c.Camera->Position()->SetPosition(0, 1.3f, 3.4f);
  c.Camera->SetTargetObject(c.Target);

  TNuvBaseSceneObject* parent = className == "TNuvCamera" ? c.Scene.Cameras() : c.Scene.Objects();
  c.Object = CreateSceneObject(className, parent);
  parent->AppendChild(c.Object);
  if (TNuvCustomSceneObject* o = WithMaterial(c.Object)) {
    o->Material()->FrontProperties()->Diffuse()->SetColor(Palette(index));
    o->Material()->FrontProperties()->Specular()->SetColor({0.5f, 0.5f, 0.5f, 1});
    o->Material()->FrontProperties()->SetShininess(40);
  }
  if (const auto it = Dressers().find(className); it != Dressers().end()) it->second(c);

  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(CellSize);
  viewer.SetHeight(CellSize);
  viewer.SetCamera(c.Camera);
  viewer.Buffer()->SetBackgroundColor(clBlack);
  viewer.Render();
  return viewer.ReadPixelsRGBA();
}

// True when enough of the cell differs from the black background to show the object.
bool ShowsSomething(const std::vector<std::uint8_t>& rgba) {
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] > 24 || rgba[i + 1] > 24 || rgba[i + 2] > 24) ++lit;
  return lit * 200 >= rgba.size() / 4;  // at least half a percent of the pixels
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // for the labels' fonts
  bool check = false;
  std::string file = "gallery.png";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) check = true;
    else file = argv[i];
  }
  try {
    const std::vector<std::string> classes = RegisteredSceneObjectClasses();
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(classes.size()))));
    const int rows = (static_cast<int>(classes.size()) + columns - 1) / columns;
    QImage gallery(columns * CellSize, rows * (CellSize + LabelHeight), QImage::Format_RGBA8888);
    gallery.fill(QColor(24, 24, 28));
    QPainter painter(&gallery);
    painter.setFont(QFont("DejaVu Sans", 11));
    painter.setPen(QColor(230, 230, 230));
    std::vector<std::string> blank;
    for (int i = 0; i < static_cast<int>(classes.size()); ++i) {
      const std::vector<std::uint8_t> rgba = RenderCell(classes[i], i);
      if (!ShowsSomething(rgba)) blank.push_back(classes[i]);
      const QImage cell(rgba.data(), CellSize, CellSize, CellSize * 4, QImage::Format_RGBA8888);
      const int x = (i % columns) * CellSize, y = (i / columns) * (CellSize + LabelHeight);
      painter.drawImage(x, y, cell);
      painter.drawText(QRect(x, y + CellSize, CellSize, LabelHeight), Qt::AlignCenter,
                       QString::fromStdString(classes[i]));
    }
    painter.end();
    if (!gallery.save(QString::fromStdString(file), "PNG")) {
      std::fprintf(stderr, "gallery: cannot write %s\n", file.c_str());
      return 1;
    }
    std::printf("gallery: %zu classes in %s\n", classes.size(), file.c_str());
    for (const std::string& name : blank) std::fprintf(stderr, "gallery: the %s cell shows nothing\n", name.c_str());
    return check && !blank.empty() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gallery: %s\n", e.what());
    return 1;
  }
}
