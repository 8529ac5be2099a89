// A program that starts as the editor does (without "/MULTI": the benchmark gives it a runtime
// folder of its own, where no other editor runs), or with "minimal" as a bare Qt widget
// program, and ends at its window's first paint; the start-up benchmark times whole runs of
// it. It is built beside the editor, so it finds the editor's program folder.
#include "Resources.h"
#include "Startup.h"
#include "frmTale.h"

#include <QApplication>
#include <QLabel>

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
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        QApplication app(argc, argv);
        QLabel window("Vimbra");
        window.resize(800, 600);
        TFirstPaint watch(&window);
        window.show();
        return QCoreApplication::exec();
    }
    TTaleApplication app(argc, argv);
    std::unique_ptr<TFirstPaint> watch;
    return RunStartup(
        {},
        [&] {
            auto window = std::make_unique<TFormTale>();
            watch = std::make_unique<TFirstPaint>(window.get());
            return window;
        },
        [](const std::string& name) { return LoadCursorResource(name); });
}
