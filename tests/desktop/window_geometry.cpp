// SPDX-License-Identifier: MIT
// Prints where the real window puts its client area and each control of its description, in
// pixels at scale 1, as JSON: {"client": [w, h], "controls": {"Memo1": [x, y, w, h], ...}},
// each control in client-area coordinates. The screenshot tests measure the drawn window
// against it, so the window's description is the one place its geometry is written.
#include "support/testwindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWindow window;
    QWidget *area = window->clientArea();
    QJsonObject controls;
    for (const TForm1::ControlRow &row : TForm1::controlRows()) {
        const QWidget *control = window->control(row.name);
        const QPoint at = control->mapTo(area, QPoint(0, 0));
        controls.insert(QString::fromUtf16(row.name),
                        QJsonArray {at.x(), at.y(), control->width(), control->height()});
    }
    const QJsonObject out {{u"client"_s, QJsonArray {area->width(), area->height()}},
                           {u"controls"_s, controls}};
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return window.exposed() ? 0 : 1;
}
