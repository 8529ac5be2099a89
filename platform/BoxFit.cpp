// Boxes on the screen and above the program's windows.
#include "BoxFit.h"

#include "WindowMessages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// The frame a window manager puts round a box: a title bar and thin borders.
constexpr QMargins UsualFrame(8, 40, 8, 8);
constexpr QChar Ellipsis(0x2026);

QScreen* ScreenOf(const QWidget* owner) {
    if (owner && owner->screen()) return owner->screen();
    return QGuiApplication::primaryScreen();
}

QMargins FrameOf(const QWidget* owner) {
    QMargins m;
    if (owner && owner->window()->isVisible()) {
        const QWidget* w = owner->window();
        const QRect frame = w->frameGeometry(), client = w->geometry();
        m = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                     frame.right() - client.right(), frame.bottom() - client.bottom());
    }
    // A full-screen or frameless owner tells nothing of the frame its box will get.
    if (WindowManagerRunning())
        m = QMargins(std::max(m.left(), UsualFrame.left()), std::max(m.top(), UsualFrame.top()),
                     std::max(m.right(), UsualFrame.right()),
                     std::max(m.bottom(), UsualFrame.bottom()));
    return m;
}

// At least one pixel a character: more than Rows rows of Width never show.
qsizetype CharsShown(int width, int rows) {
    return qsizetype(std::max(width, 1)) * std::max(rows, 1) + 1;
}

QTextOption WrapAnywhere() {
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

// The rows of Text in a layout of Width, at most Limit + 1 of them (the last tells that more
// would follow).
std::vector<QString> LayRows(const QString& text, const QFont& font, int width, int limit) {
    std::vector<QString> rows;
    QTextLayout layout(text, font);
    layout.setTextOption(WrapAnywhere());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        rows.push_back(text.mid(line.textStart(), line.textLength()));
        if (int(rows.size()) > limit) break;
    }
    layout.endLayout();
    return rows;
}

// A box shown now and the window it belongs to.
struct TShownBox {
    QPointer<QWidget> Box;
    QPointer<QWidget> Owner;
};

// The boxes shown now, in the order they were shown.
std::vector<TShownBox>& ShownBoxes() {
    static std::vector<TShownBox> boxes;
    return boxes;
}

void ForgetGoneBoxes() {
    auto& boxes = ShownBoxes();
    boxes.erase(
        std::remove_if(boxes.begin(), boxes.end(), [](const TShownBox& b) { return !b.Box; }),
        boxes.end());
}

// Puts the box last, as the one shown latest; false when it is no box.
bool ShownNow(const QObject* o) {
    auto& boxes = ShownBoxes();
    auto it =
        std::find_if(boxes.begin(), boxes.end(), [o](const TShownBox& b) { return b.Box == o; });
    if (it == boxes.end()) return false;
    std::rotate(it, it + 1, boxes.end());
    return true;
}

// A window that a visible box belongs to: raising it would hide the box.
bool OwnsShownBox(const QObject* o) {
    for (const TShownBox& b : ShownBoxes())
        if (b.Owner == o && b.Box && b.Box->isVisible()) return true;
    return false;
}

// Watches the boxes and the windows they belong to while a box is shown.
class TBoxWatch : public QObject {
  public:
    static TBoxWatch& Get() {
        static auto* watch = new TBoxWatch(qApp);
        return *watch;
    }
    void Restack() {
        if (FPending) return;
        FPending = true;
        // After the event that raised the other window has done its work.
        QMetaObject::invokeMethod(
            this,
            [this] {
                FPending = false;
                RestackBoxes();
            },
            Qt::QueuedConnection);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (FRestacking) return false;
        switch (event->type()) {
        case QEvent::Show:
            if (ShownNow(watched)) Restack();
            break;
        case QEvent::ZOrderChange:
        case QEvent::WindowActivate:
            if (OwnsShownBox(watched)) Restack();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    using QObject::QObject;

    // Raises the boxes over their windows in the order they were shown, and gives the last
    // the focus.
    void RestackBoxes() {
        ForgetGoneBoxes();
        // A platform without a stacking order (offscreen) has nothing to raise.
        if (!QGuiApplication::platformName().compare("offscreen", Qt::CaseInsensitive)) return;
        QWidget* last = nullptr;
        FRestacking = true;
        for (const TShownBox& b : ShownBoxes())
            if (b.Box->isVisible()) {
                b.Box->raise();
                last = b.Box;
            }
        FRestacking = false;
        if (last) last->activateWindow();
    }

    bool FPending = false;
    bool FRestacking = false;
};

} // namespace

QRect BoxRoom(const QWidget* owner) {
    QScreen* screen = ScreenOf(owner);
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    return area.marginsRemoved(FrameOf(owner));
}

int RowsOf(const QString& line, const QFont& font, int width, int limit) {
    if (line.isEmpty() || limit <= 1) return 1;
    const std::vector<QString> rows =
        LayRows(line.left(CharsShown(width, limit)), font, std::max(width, 1), limit);
    return std::clamp(int(rows.size()), 1, limit);
}

std::vector<int> ShareRows(std::vector<int> wanted, int rows) {
    int total = 0;
    for (int& w : wanted) {
        w = std::max(w, 1);
        total += w;
    }
    while (total > rows) {
        auto longest = std::max_element(wanted.begin(), wanted.end());
        if (longest == wanted.end() || *longest <= 1) break;
        --*longest;
        --total;
    }
    return wanted;
}

QString WrapLine(const QString& line, const QFont& font, int width, int rows) {
    width = std::max(width, 1);
    rows = std::max(rows, 1);
    const qsizetype shown = CharsShown(width, rows);
    const bool cut = line.size() > shown;
    const QString text = line.left(shown);
    std::vector<QString> laid = LayRows(text, font, width, rows);
    const bool more = cut || int(laid.size()) > rows;
    if (int(laid.size()) > rows) laid.resize(size_t(rows));
    if (more && !laid.empty()) {
        // The last row takes what follows it as far as it holds, and the ellipsis.
        qsizetype start = 0;
        for (size_t i = 0; i + 1 < laid.size(); ++i)
            start += laid[i].size();
        const QFontMetrics fm(font);
        QString rest = text.mid(start, std::min<qsizetype>(text.size() - start, width + 1));
        QString last = fm.elidedText(rest, Qt::ElideRight, width);
        if (last == rest) {
            while (!last.isEmpty() && fm.horizontalAdvance(last + Ellipsis) > width)
                last.chop(1);
            last += Ellipsis;
        }
        laid.back() = last;
    }
    QStringList out;
    for (QString& r : laid) {
        // A row broken at a blank does not show the blank.
        while (r.size() > 1 && r.back().isSpace())
            r.chop(1);
        out << r;
    }
    return out.join('\n');
}

bool WrapsAtBlanks(const QString& line, const QFont& font, int width, int rows) {
    if (line.size() > CharsShown(width, rows)) return false;
    QTextLayout layout(line, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(o);
    layout.beginLayout();
    int count = 0;
    bool fits = true;
    for (QTextLine l = layout.createLine(); l.isValid() && fits; l = layout.createLine()) {
        l.setLineWidth(width);
        fits = ++count <= rows && l.naturalTextWidth() <= width;
    }
    layout.endLayout();
    return fits;
}

QString FitText(const QString& text, const QFont& font, int width, int rows) {
    rows = std::max(rows, 1);
    QStringList lines = text.split('\n');
    if (lines.size() > rows) lines = lines.mid(0, rows);
    std::vector<int> wanted;
    for (const QString& l : lines)
        wanted.push_back(RowsOf(l, font, width, rows));
    const std::vector<int> given = ShareRows(wanted, rows);
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i)
        out << (WrapsAtBlanks(lines[i], font, width, given[size_t(i)])
                    ? lines[i]
                    : WrapLine(lines[i], font, width, given[size_t(i)]));
    return out.join('\n');
}

void TWrapLabel::Fit(const QString& text, int width, int rows) {
    rows = std::max(rows, 1);
    const QFontMetrics fm(font());
    QStringList lines = text.split('\n');
    if (lines.size() > rows) lines = lines.mid(0, rows);
    std::vector<int> wanted;
    for (const QString& l : lines)
        wanted.push_back(fm.horizontalAdvance(l) <= width ? 1 : RowsOf(l, font(), width, rows));
    const std::vector<int> given = ShareRows(wanted, rows);
    QStringList shown;
    for (qsizetype i = 0; i < lines.size(); ++i)
        shown << (fm.horizontalAdvance(lines[i]) <= width
                      ? lines[i]
                      : WrapLine(lines[i], font(), width, given[size_t(i)]));
    setText(text);
    FShown = shown.join('\n');
    if (FShown == text) {
        FShown.clear();
        adjustSize();
        return;
    }
    int widest = 0;
    const QStringList shownRows = FShown.split('\n');
    for (const QString& r : shownRows)
        widest = std::max(widest, fm.horizontalAdvance(r));
    resize(widest, fm.height() + int(shownRows.size() - 1) * fm.lineSpacing());
}

void TWrapLabel::paintEvent(QPaintEvent* event) {
    if (FShown.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QFontMetrics fm(font());
    int baseline = fm.ascent();
    for (const QString& row : FShown.split('\n')) {
        p.drawText(0, baseline, row);
        baseline += fm.lineSpacing();
    }
}

void PlaceInRoom(QWidget* box, const QRect& room) {
    const int x = room.x() + std::max(0, (room.width() - box->width()) / 2);
    const int y = room.y() + std::max(0, (room.height() - box->height()) / 2);
    box->move(x, y);
}

namespace {
uintptr_t ForeignOwner = 0;
}

void SetForeignBoxOwner(uintptr_t window) {
    ForeignOwner = window;
}

void StandAbove(QWidget* box) {
    TBoxWatch& watch = TBoxWatch::Get();
    ForgetGoneBoxes();
    auto& boxes = ShownBoxes();
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [box](const TShownBox& b) { return b.Box == box; }),
                boxes.end());
    QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    // A box without a parent window belongs to the window the user works in.
    if (!owner) {
        owner = BoxOwner();
        if (owner == box) owner = nullptr;
        if (owner) {
            owner = owner->window();
            box->winId();
            if (QWindow* w = box->windowHandle()) w->setTransientParent(owner->windowHandle());
        } else if (ForeignOwner) {
            // Goes with the box; the window itself stays the other program's.
            QWindow* foreign = QWindow::fromWinId(WId(ForeignOwner));
            static_cast<QObject*>(foreign)->setParent(box);
            box->winId();
            if (QWindow* w = box->windowHandle()) w->setTransientParent(foreign);
        }
    }
    boxes.push_back({box, owner});
    // Only the box's showing and its window's raising are watched.
    box->installEventFilter(&watch);
    if (owner) owner->installEventFilter(&watch);
    if (box->isVisible()) watch.Restack();
}

QWidget* BoxOwner() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window) return w;
    return nullptr;
}
