#include "ModalAnswer.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

void AnswerModal(std::function<void(QDialog*)> answer) {
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*tries > 500) {
                ADD_FAILURE() << "no modal dialog appeared";
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        QPointer<QDialog> guard(dialog);
        answer(dialog);
        QTimer::singleShot(5000, qApp, [guard] {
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
