// The yes/no question box and the one-line text prompt, both on one small dialog form.
#pragma once

#include <QDialog>

#include <climits> // NAME_MAX, the bound of a file name for MaxBytes
#include <cstddef>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TFormInput : public QDialog {
    Q_OBJECT
  public:
    explicit TFormInput(QWidget* owner = nullptr);

    QLabel* Label1;
    QLabel* imgKerdes; // the question picture
    QLineEdit* Edit1;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // Enter means yes or OK wherever the focus is; Esc does nothing.
    bool FormKeyDown(QKeyEvent* event);
    void FormShow();

    // The close box answers no or cancel.
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// True when the user answers yes. The No button holds the focus; Enter answers yes.
bool AskYesNo(const std::string& Caption, const std::string& Question);
// Shows Value for editing; on OK Value takes the edited text (which may be empty) and the
// result is true; on cancel Value is left as it was. A MaxBytes above 0 bounds the text to
// what a file name of that many bytes holds on the disk.
bool InputText(const std::string& Caption, const std::string& Prompt, std::string& Value,
               size_t MaxBytes = 0);
