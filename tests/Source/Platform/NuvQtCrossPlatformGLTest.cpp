/*
 * Drives the Qt hooks for the message box, input box, picture dialog and colour depth through the
 * real Qt dialogs. Each hook blocks in a modal event loop, so a test first queues an action with
 * WhenModal and then makes the blocking call, during which the queued timer finds the dialog and
 * answers it. The fixture installs the hooks for each test and empties them afterwards.
 */
#include <gtest/gtest.h>
#include "TestApplication.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <Nuv/NuvCrossPlatform.h>
#include <Nuv/NuvQtCrossPlatform.h>

using namespace nuv;

namespace {

QApplication& App() { return TestApplication(); }

// Acts on the modal dialog once it is up (the hooks block in their own event loop).
template <class Dialog> void WhenModal(std::function<void(Dialog*)> act) {
  // The pending timer holds the only strong reference, so the poll is freed once it acts.
  auto poll = std::make_shared<std::function<void()>>();
  // A strong self-reference inside the closure would form a cycle and keep the poll alive for
  // good.
  std::weak_ptr<std::function<void()>> weak = poll;
  *poll = [act, weak] {
    auto self = weak.lock();
    // No modal widget, or one of another type, gives null here, and the poll tries again 10 ms
    // later.
    if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget()))
      act(d);
    else if (self)
      QTimer::singleShot(10, [self] { (*self)(); });
  };
  QTimer::singleShot(10, [poll] { (*poll)(); });
}

struct QtCrossPlatform : ::testing::Test {
  QtCrossPlatform() {
    App();
    InstallQtCrossPlatformHooks();
  }
  ~QtCrossPlatform() override { CrossPlatformHooks() = {}; }
};

TEST_F(QtCrossPlatform, MessageBoxShowsTheText) {
  QString seen;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    seen = box->text();
    box->accept();
  });
  ShowMessage("Locations.txt not found");
  EXPECT_EQ(seen, "Locations.txt not found");
}

TEST_F(QtCrossPlatform, InputBoxGivesTheTextOrTheDefaultWhenCancelled) {
  QString label;
  WhenModal<QInputDialog>([&](QInputDialog* d) {
    label = d->labelText();
    EXPECT_EQ(d->textValue(), "Paris");
    d->setTextValue("Lyon");
    d->accept();
  });
  EXPECT_EQ(InputBox("Marker", "Name:", "Paris"), "Lyon");
  EXPECT_EQ(label, "Name:");
  WhenModal<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("ignored");
    d->reject();
  });
  EXPECT_EQ(InputBox("Marker", "Name:", "Paris"), "Paris");
}

TEST_F(QtCrossPlatform, PictureDialogChoosesAnExistingFile) {
  const auto dir = std::filesystem::temp_directory_path() / "nuv-picture-dialog";
  std::filesystem::create_directories(dir);
  const std::string picture = (dir / "earth.jpg").string();
  std::ofstream(picture) << "x";
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    d->selectFile(QString::fromStdString(picture));
    // QFileDialog declares accept as protected; the cast reaches the public QDialog one, and
    // virtual dispatch still runs the file dialog's version.
    static_cast<QDialog*>(d)->accept();  // the file dialog's own accept checks the choice
  });
  // The string goes in as the starting path and comes back as the chosen file; a cancelled dialog
  // must leave it alone.
  std::string file = (dir / "start.png").string();
  EXPECT_TRUE(OpenPictureDialog("Open picture", file));
  EXPECT_EQ(file, picture);

  WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  std::string unchanged = picture;
  EXPECT_FALSE(OpenPictureDialog("Open picture", unchanged));
  EXPECT_EQ(unchanged, picture);
  std::filesystem::remove_all(dir);
}

TEST_F(QtCrossPlatform, ColorDepthIsTheScreens) { EXPECT_EQ(GetCurrentColorDepth(), 24); }

}  // namespace
