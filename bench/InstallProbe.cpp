// A program that starts like the installer on the product's package (or, with "minimal", as a
// bare Qt window) and ends at its first paint; the wizard benchmark times whole runs of it.
#include "frmInstall.h"

#include <QApplication>
#include <QLabel>

#include <cstdlib>
#include <cstring>
#include <memory>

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
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        window = std::make_unique<QLabel>("Vimbra");
        window->resize(480, 300);
    } else {
        window = std::make_unique<TFormVimbraInstall>(VIMBRA_PRODUCT_INSTALLER);
    }
    TFirstPaint watch(window.get());
    window->show();
    const int result = QCoreApplication::exec();
    window.reset();
    return result;
}
