// SPDX-License-Identifier: MIT
// The input box at its bound: for each kind of text, a box-full (TMemo::kMaxCharacters) pasted
// into the real window, and the loop's longest gap meanwhile (a 10 ms timer); then how long each
// edit of the full box takes to show (the key handled and the box painted): a character typed at
// the end, one typed in the middle, Backspace, Enter in the middle of the last line and Backspace
// again, Ctrl+Home and Ctrl+End, and a resize of the window. The same keys in an empty box are the
// baseline.

#include "bench.h"

#include "platform/memo.h"
#include "support/loopwatch.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int kRepeats = 9;

// The median time of `edit` and the painting it asks for, over kRepeats runs.
double editMs(const std::function<void()> &edit)
{
    std::vector<double> times;
    for (int i = 0; i < kRepeats; ++i) {
        QApplication::processEvents();
        const auto t0 = Clock::now();
        edit();
        QApplication::processEvents();
        times.push_back(ms(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Kind {
    const char *key;
    QString unit;  // repeated to fill the box
};

}  // namespace

int runBoxEdit()
{
    TestWindow window;
    if (!window.exposed())
        qFatal("the window was not exposed");
    TForm1 &form = *window;
    platform::TMemo *box = form.Memo2;
    box->setFocus();

    // The slowest of the edits, each its median.
    const auto edits = [&](const char *prefix) {
        const double typed = editMs([&] {
            QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_A);
        });
        // In the middle of the box, where a block is as long as a paste makes one.
        const double middle = editMs([&] {
            QTextCursor cursor = box->textCursor();
            cursor.setPosition(box->document()->characterCount() / 2);
            box->setTextCursor(cursor);
            QTest::keyClick(box, Qt::Key_A);
        });
        const double backspace = editMs([&] { QTest::keyClick(box, Qt::Key_Backspace); });
        const double enter = editMs([&] {
            QTest::keyClick(box, Qt::Key_Left);
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Backspace);
        });
        const double end = editMs([&] {
            QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
        });
        int step = 0;
        const double resize
            = editMs([&] { form.resize(form.width() + (++step % 2 ? 37 : -37), form.height()); });
        const std::string p(prefix);
        result((p + "_type_ms").c_str(), typed);
        result((p + "_middle_ms").c_str(), middle);
        result((p + "_backspace_ms").c_str(), backspace);
        result((p + "_enter_ms").c_str(), enter);
        result((p + "_end_ms").c_str(), end);
        result((p + "_resize_ms").c_str(), resize);
        result((p + "_edit_ms").c_str(), std::max({typed, middle, backspace, enter, end, resize}));
    };
    QTest::keyClicks(box, QStringLiteral("say"));
    edits("empty");

    const Kind kinds[] = {
        {"letters", QStringLiteral("x")},
        {"words", QStringLiteral("lorem ipsum dolor sit amet, ")},
        {"ideographs", QStringLiteral(u"\u4e2d\u6587\u5b57")},
        {"marks", QStringLiteral(u"a\u0301e\u0308\u0323")},
        {"lines", QStringLiteral("a short line of chat\n")},
    };
    for (const Kind &kind : kinds) {
        box->clear();
        QString pasted;
        while (pasted.size() + kind.unit.size() <= platform::TMemo::kMaxCharacters)
            pasted += kind.unit;
        if (pasted.endsWith(u'\n'))
            pasted.back() = u'x';  // kept in the box, not sent
        QApplication::clipboard()->setText(pasted);
        bool pasting = false;
        LoopWatch gaps(10, [&pasting] { return pasting; });
        QApplication::processEvents();
        pasting = true;
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        const auto t0 = Clock::now();
        while (ms(Clock::now() - t0) < 200)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        pasting = false;
        if (box->text().size() < pasted.size())
            qFatal("the paste of %s was not taken", kind.key);
        result((std::string(kind.key) + "_paste_gap_ms").c_str(), gaps.longestGapMs());
        edits(kind.key);
    }
    return 0;
}
