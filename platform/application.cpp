// SPDX-License-Identifier: MIT
#include "platform/application.h"

#include "platform/accessibletext.h"
#include "platform/atspibridge.h"
#include "platform/descriptors.h"
#include "platform/dialogs.h"
#include "platform/dispatch.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QTranslator>
#include <QWidget>

#include <dlfcn.h>

namespace platform {

TApplication *Application = nullptr;

namespace {

// The Qt application, with the descriptors held in reserve let go while an event may give a
// window a backing store of a new size.
class WindowApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (mayResizeBackingStore(receiver, event)) {
            const SpareDescriptors spare;
            return QApplication::notify(receiver, event);
        }
        return QApplication::notify(receiver, event);
    }
};

}  // namespace

QString applicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString applicationErrorText(const Exception &e)
{
    QString module = QStringLiteral("unknown");
    quintptr offset = quintptr(e.raisedAt());
    Dl_info info {};
    if (dladdr(e.raisedAt(), &info) != 0 && info.dli_fname != nullptr) {
        module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        offset -= quintptr(info.dli_fbase);
    }
    QString message = e.message();
    if (!message.isEmpty() && !message.endsWith(u'.'))
        message += u'.';
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(QLatin1StringView(e.className()), module,
             QStringLiteral("%1").arg(offset, 8, 16, QChar(u'0')).toUpper(), message);
}

void ShowMessage(const QString &text)
{
    showMessageDialog(text);
}

TApplication::TApplication(int &argc, char **argv)
    : m_app(std::make_unique<WindowApplication>(argc, argv))
    , m_title(applicationTitle(QCoreApplication::applicationFilePath()))
{
    Application = this;
    keepDescriptorsForTheWindow();
    installTextAccessibility();
    answerAccessibilityCalls();
    // Qt's own texts (a text box's context menu, a dialog's buttons) in the user's language. The
    // program's own texts stay as they are.
    auto *qtTexts = new QTranslator(m_app.get());
    if (qtTexts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    // A translation of a right-to-left language turns Qt's layout direction with it, which would
    // mirror Qt's part of the window (the menu bar, the group box's caption, the scroll bars,
    // the send button's arrow) and not the places the window gives its controls. The window's
    // texts are the program's own English ones and its layout is the one it describes: left to
    // right in every language. Text in the log and the boxes still takes its own direction. Set
    // once, it stays set through later language changes.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    // The icon of every window: the program's resource folder MAINICON holds one PNG per size,
    // so the title bar, the task list and the window switcher each get a sharp one.
    QIcon icon;
    const QDir icons(QStringLiteral(":/MAINICON"));
    for (const QFileInfo &file : icons.entryInfoList(QDir::Files))
        icon.addFile(file.filePath(), QImageReader(file.filePath()).size());
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    // The desktop entry installed beside the program, so that a Wayland compositor shows the
    // entry's name and icon for the window.
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
}

TApplication::~TApplication()
{
    m_mainForm.reset();
    setExceptionHandler(nullptr);
    Application = nullptr;
}

void TApplication::Initialize()
{
    setExceptionHandler([](const Exception &e) { showErrorBox(e.message()); });
}

int TApplication::Run()
{
    if (m_failed || !m_mainForm)
        return 1;
    m_mainForm->show();
    const int code = QApplication::exec();
    // Every window is hidden, then the main window and its components go, last created first.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        w->hide();
    m_mainForm.reset();
    return code;
}

void TApplication::Terminate()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TApplication::showApplicationError(const Exception &e)
{
    m_failed = true;
    showApplicationErrorBox(applicationErrorText(e));
}

}  // namespace platform
