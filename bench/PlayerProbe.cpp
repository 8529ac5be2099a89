// A program that starts like the player (or, with "minimal", as a bare Qt window) and ends
// when the canvas first paints a page of the tale read; the player's start-up benchmark times
// whole runs of it, as a plain player given a tale and as a self-running tale.
#include "PlayerStartup.h"
#include "frmTale.h"
#include "xTale.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// Ends the run once Target has painted with Ready true.
class TFirstPaint : public QObject {
  public:
    TFirstPaint(QWidget* target, std::function<bool()> ready)
        : FTarget(target), FReady(std::move(ready)) {
        qApp->installEventFilter(this);
    }
    ~TFirstPaint() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint && target == FTarget && FReady())
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return false;
    }

  private:
    QWidget* FTarget;
    std::function<bool()> FReady;
};
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    QApplication app(argc, argv);
    // A run that never paints fails instead of hanging the benchmark.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(2); });
    std::unique_ptr<TFirstPaint> watch;
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        auto window = std::make_unique<QLabel>("Vimbra");
        window->resize(800, 600);
        watch = std::make_unique<TFirstPaint>(window.get(), [] { return true; });
        window->show();
        const int rc = QCoreApplication::exec();
        watch.reset();
        return rc;
    }
    TPlayerStartupHooks hooks;
    hooks.CreateMainWindow = [&watch] {
        auto form = std::make_unique<TFormTale>();
        watch =
            std::make_unique<TFirstPaint>(form->img, [] { return Tale && Tale->PageCount() > 1; });
        return form;
    };
    const int rc = RunPlayerStartup(ProgramArguments(), hooks);
    watch.reset();
    return rc;
}
