/*
 * Fills the shared hook table with lambdas: three open modal Qt dialogs over the active window and
 * block until the user closes them, the fourth reads the screen depth. Text passes between
 * std::string and QString as UTF-8.
 */
#include <Nuv/NuvQtCrossPlatform.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>

#include <Nuv/NuvCrossPlatform.h>

namespace nuv {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void InstallQtCrossPlatformHooks() {
  TNuvCrossPlatformHooks& hooks = CrossPlatformHooks();
  hooks.ShowMessage = [](const std::string& message) {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(), Q(message));
  };
  hooks.InputBox = [](const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), Q(caption), Q(prompt),
                                               QLineEdit::Normal, Q(defaultValue), &ok);
    // Cancelling gives the default back, so the caller cannot tell it from accepting the default
    // unchanged; accepting an emptied field returns an empty string.
    return ok ? text.toStdString() : defaultValue;
  };
  hooks.OpenPictureDialog = [](const std::string& title, std::string& fileName) {
    // Qt's own dialog: the same on every desktop, existing files only, no read-only box.
    QFileDialog dialog(QApplication::activeWindow(), Q(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("Pictures (*.bmp *.jpg *.jpeg *.png)"), QStringLiteral("All files (*)")});
    // A given name sets the starting point: /pics/a.png opens /pics with a.png selected. A
    // relative name is resolved against the current directory.
    if (!fileName.empty()) {
      const QFileInfo start(Q(fileName));
      dialog.setDirectory(start.absolutePath());
      dialog.selectFile(start.fileName());
    }
    // After a cancel, fileName keeps the caller's value; it is written only on acceptance.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().front().toStdString();
    return true;
  };
  hooks.ScreenColorDepth = [] {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 24;
  };
}

}  // namespace nuv
