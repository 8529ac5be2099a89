// Answers modal dialogs from inside their event loop, so tests never block on them.
#pragma once

#include <functional>

class QDialog;
class QWidget;

// Runs Answer on the next modal dialog as soon as it is shown. A dialog still open thirty
// seconds after the answer is closed with result -1 and a failure, and so is no dialog
// appearing within thirty seconds.
void AnswerModal(std::function<void(QDialog*)> answer);

// Sends a key press and release to the widget that has the dialog's focus (or the dialog).
void PressKey(QDialog* dialog, int key);
