// A bare Qt widget program that links nothing of the project's own: an 800 x 600 window with
// a label, ended at its first paint. The start-up benchmarks set whole runs of the editor and
// of the player against whole runs of it.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
class TFirstPaint : public QObject {
public:
    explicit TFirstPaint(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == FWindow)
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return false;
    }

private:
    QWidget* FWindow;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A run that never paints fails instead of hanging the benchmark.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(2); });
    QLabel window("Vimbra");
    window.resize(800, 600);
    TFirstPaint watch(&window);
    window.show();
    return QCoreApplication::exec();
}
