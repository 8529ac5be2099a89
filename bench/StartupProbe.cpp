// A program that starts like the editor (or, with "minimal", as a bare Qt window) and ends at
// its first paint; the start-up benchmark times whole runs of it.
#include "DemoFolders.h"
#include "Files.h"
#include "Startup.h"
#include "frmTale.h"
#include "xTale.h"

#include <QApplication>
#include <QLabel>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {
class TFirstPaint : public QObject {
public:
    explicit TFirstPaint(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == FWindow)
                QCoreApplication::exit(0);
        return false;
    }

private:
    QWidget* FWindow;
};
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    QApplication app(argc, argv);
    std::unique_ptr<TDemoFolders> demo;
    std::unique_ptr<QWidget> window;
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        window = std::make_unique<QLabel>("Vimbra");
        window->resize(800, 600);
    } else {
        const std::string temp = "/tmp/vimbra-probe-" + std::to_string(getpid()) + "/";
        demo = std::make_unique<TDemoFolders>(temp);
        window = std::make_unique<TFormTale>();
    }
    TFirstPaint watch(window.get());
    window->show();
    const int result = QCoreApplication::exec();
    window.reset();
    return result;
}
