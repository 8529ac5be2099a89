/*
 * Polls every 5 ms for the active modal QDialog, runs the answer on it once, then checks thirty
 * seconds later that it has closed. PressKey types into the dialog's focused widget.
 */
#include "ModalAnswer.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>

// A loaded machine is slow to show and to close a dialog.
constexpr auto Limit = std::chrono::seconds(30);

void AnswerModal(std::function<void(QDialog*)> answer) {
    auto* timer = new QTimer(qApp);
    const auto end = std::chrono::steady_clock::now() + Limit;
    // The timer is the lambda's context, so deleting the timer also drops this connection.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, end, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "no modal dialog appeared";
                timer->deleteLater();
            }
            return;
        }
        // The timer stops before the answer runs, so no later tick answers this dialog again.
        timer->stop();
        timer->deleteLater();
        // The answer may close and delete the dialog, and the guard then turns null.
        QPointer<QDialog> guard(dialog);
        answer(dialog);
        QTimer::singleShot(std::chrono::milliseconds(Limit), qApp, [guard] {
            if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog was not answered";
                guard->done(-1);
            }
        });
    });
    timer->start(5);
}

void PressKey(QDialog* dialog, int key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, Qt::Key(key));
}
