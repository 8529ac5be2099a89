#include "frmBrowseSnd.h"

#include "CodePage.h"
#include "Files.h"
#include "MediaPlayer.h"
#include "frmSound.h"
#include "xTale.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int ImageRole = Qt::UserRole + 1;

// Items sort by caption as the list view of the desktop does: letters in the order of the
// interface's language before case, so "bird" comes before "Cat", and the small letter first
// where only the case differs.
class TSoundItem : public QListWidgetItem {
  public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        const QString a = text(), b = other.text();
        const int c = LanguageCompareText(QToCpName(a), QToCpName(b));
        return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) > 0;
    }
};

// The two icons of the list: a note for MP3, a wave for WAV.
QIcon SoundIcon(bool wave) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(wave ? QColor(0, 110, 0) : QColor(0, 0, 160), 2));
    if (wave) {
        QPainterPath path(QPointF(1, 8));
        for (int x = 1; x <= 15; x += 2)
            path.lineTo(x, x % 4 == 1 ? 3 : 13);
        p.drawPath(path);
    } else {
        p.setBrush(p.pen().color());
        p.drawEllipse(QRectF(2, 10, 5, 4));
        p.drawLine(QPointF(7, 12), QPointF(7, 2));
        p.drawLine(QPointF(7, 2), QPointF(13, 4));
    }
    return QIcon(pm);
}

} // namespace

TFormSndBrowse::TFormSndBrowse(QWidget* owner) : QDialog(owner), MP(new TMediaPlayer) {
    setWindowTitle(CpToQ(GetLangText("570", "Choose a sound file")));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(390, 260);
    LV = new QListWidget(this);
    LV->setGeometry(10, 10, 370, 223);
    LV->setViewMode(QListView::ListMode);
    LV->setFlow(QListView::TopToBottom);
    LV->setWrapping(true);
    LV->setResizeMode(QListView::Adjust);
    LV->setSortingEnabled(true);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette pal = LV->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    LV->setPalette(pal);
    LV->installEventFilter(this);
    LV->viewport()->installEventFilter(this);
    LabelFile = new QLabel(this);
    LabelFile->setGeometry(10, 240, 370, 16);
    LV->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only a selection plays: the current item that focus alone gives is not one.
    connect(LV, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> items = LV->selectedItems();
        if (!items.isEmpty()) LVSelectItem(items.first(), true);
    });
    if (owner) {
        // Centred on the main window: the outermost window the owner belongs to.
        const QWidget* w = owner->window();
        while (w->parentWidget())
            w = w->parentWidget()->window();
        const QRect r = w->frameGeometry();
        move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
    }
    FormCreate();
}

TFormSndBrowse::~TFormSndBrowse() {
    MP->Close();
}

void TFormSndBrowse::resizeEvent(QResizeEvent*) {
    // The list follows every side, the file name the bottom.
    LV->setGeometry(10, 10, width() - 20, height() - 37);
    LabelFile->setGeometry(10, height() - 20, width() - 20, 16);
}

void TFormSndBrowse::FormCreate() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(210, 203, 180));
    setPalette(pal);
    setAutoFillBackground(true);
    LabelFile->clear();
}

void TFormSndBrowse::FillList() {
    const QIcon icons[2] = {SoundIcon(false), SoundIcon(true)};
    const char* masks[2] = {"*.mp3", "*.wav"};
    for (int image = 0; image < 2; ++image)
        for (const TSearchRec& r : FindFiles(SoundFolder, masks[image])) {
            // A named pipe or a device under a sound's name is no sound, and playing it would
            // wait for ever.
            if (!r.IsFile) continue;
            const std::string name =
                r.Name.substr(0, r.Name.size() - ExtractFileExt(r.Name).size());
            auto* item = new TSoundItem(icons[image], CpToQ(name));
            item->setData(ImageRole, image);
            LV->addItem(item);
        }
    LV->sortItems();
    LV->setCurrentItem(nullptr);
}

void TFormSndBrowse::LVSelectItem(QListWidgetItem* item, bool selected) {
    if (!selected || !item) return;
    MP->Close();
    const std::string text =
        QToCpName(item->text()) + (item->data(ImageRole).toInt() == 0 ? ".mp3" : ".wav");
    // The file on the disk, whatever the case of its name.
    FFileName = FindNoCase(SoundFolder, text);
    // A WAV becomes an MP3 when it is taken: one that cannot be says why at once.
    std::string problem;
    if (item->data(ImageRole).toInt() == 1) {
        try {
            problem = WaveConversionProblem(FFileName);
        } catch (const std::exception&) {
            // Unreadable: the recorder says why when it is taken.
        }
    }
    LabelFile->setText(CpToQ(problem.empty() ? text : text + ": " + problem));
    LabelFile->setToolTip(CpToQ(problem));
    MP->SetFileName(FFileName);
    QCoreApplication::processEvents();
    try {
        MP->Open();
        QCoreApplication::processEvents();
        MP->Play();
    } catch (const std::exception&) {
        // The sound simply does not play.
    }
}

void TFormSndBrowse::LVDblClick() {
    MP->Close();
    done(1);
}

bool TFormSndBrowse::LVKeyPress(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        LVDblClick();
        return true;
    }
    if (key == Qt::Key_Escape) {
        done(2);
        return true;
    }
    return false;
}

bool TFormSndBrowse::eventFilter(QObject* watched, QEvent* event) {
    // A double click anywhere in the list, on an item or not.
    if (watched == LV->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        LVDblClick();
        return true;
    }
    if (watched == LV && event->type() == QEvent::KeyPress &&
        LVKeyPress(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}
