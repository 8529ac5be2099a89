// The sound chooser: lists the MP3 and WAV files of the sound folder, plays a file the moment
// it is selected, and closes with OK on Enter or a double click.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QListWidgetItem;
class TMediaPlayer;

class TFormSndBrowse : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSndBrowse(QWidget* owner = nullptr);
    ~TFormSndBrowse() override;

    // Fills the list from the sound folder.
    void FillList();
    // The full path of the last selected sound; '' until one is selected.
    const std::string& FileName() const { return FFileName; }

    QListWidget* LV;
    QLabel* LabelFile;
    std::unique_ptr<TMediaPlayer> MP;

    void FormCreate();
    void LVSelectItem(QListWidgetItem* item, bool selected);
    void LVDblClick();
    // Enter and Esc; true when the key was handled.
    bool LVKeyPress(int key);

    // Closing the window in any other way is the usual cancel.
    void reject() override { done(2); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::string FFileName;
};
