// SPDX-License-Identifier: MIT
#include "window/client1.h"

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/timeformat.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

// Builds the chat client's main window from constant tables and connects its events to a chat
// object. The constructor makes the controls, menu and components before it binds events, because
// binding dereferences them. User actions pass through the handlers into m_chat, which reaches the
// window again through the chat::View methods at the end: they read the input, write the log and
// show status. Form1 starts null and handleSocketError() goes through it, so it must be set before
// a socket error is reported.
TForm1 *Form1 = nullptr;

namespace {

using platform::TFont;

// --- The window description ---------------------------------------------------------------
// Positions and sizes are pixels at 96 ppi; font heights are negative pixel heights.

struct FormDescription {
    const char16_t *caption;
    QPoint position;
    QSize clientSize;
    platform::TColor color;
    TFont font;
};

// The client size agrees with the StatusBar1 row of kControls: that row is 643 wide and ends at
// 343 + 19 = 362. Change the two together.
const FormDescription kForm = {
    u"CLIENT",
    {209, 204},
    {643, 362},
    platform::clGradientInactiveCaption,
    TFont {.name = u"MS Sans Serif"_s, .height = -11},
};

const TFont kChatFont {.name = u"Verdana"_s,
                       .height = -12,
                       .bold = true,
                       .color = platform::clWindowText,
                       .charset = platform::ANSI_CHARSET};
const TFont kInputFont {.name = u"Verdana"_s,
                        .height = -12,
                        .bold = true,
                        .color = platform::clNavy,
                        .charset = platform::ANSI_CHARSET};
// A copy, so it must stay below kChatFont: within one source file, such objects are initialised
// from top to bottom.
const TFont kLabelFont = kChatFont;
// Only the dialog's starting font. ChatFont1Click replaces it with the log's current font each
// time before the dialog opens.
const TFont kDialogFont {.name = u"MS Sans Serif"_s,
                         .height = -11,
                         .color = platform::clWindowText,
                         .charset = platform::DEFAULT_CHARSET};

using Row = TForm1::ControlRow;

// In the order they are made; a later control lies over an earlier one it overlaps (the
// address box over the group box).
const Row kControls[] = {
    {.name = u"Memo1",
     .member = &TForm1::Memo1,
     .bounds = {96, 80, 449, 209},
     .font = &kChatFont,
     .tab = 0,
     .accessibleName = u"Chat log"},
    {.name = u"StatusBar1", .member = &TForm1::StatusBar1, .bounds = {0, 343, 643, 19}},
    {.name = u"Panel1", .member = &TForm1::Panel1, .bounds = {96, 288, 449, 9}},
    {.name = u"Memo2",
     .member = &TForm1::Memo2,
     .bounds = {96, 296, 417, 25},
     .font = &kInputFont,
     .tab = 1,
     .accessibleName = u"Message"},
    {.name = u"GroupBox1",
     .member = &TForm1::GroupBox1,
     .bounds = {96, 16, 449, 49},
     .caption = u"Server Details"},
    // The label lies inside the group box and the address box does not, so the label's buddy
    // link alone does not name the box for assistive technology: the buddy takes the label's
    // caption as its name too.
    {.name = u"Label1",
     .member = &TForm1::Label1,
     .parent = u"GroupBox1",
     .bounds = {24, 20, 128, 14},
     .caption = u"Sever IP Address : ",
     .font = &kLabelFont,
     .buddy = u"Edit1"},
    {.name = u"Button1",
     .member = &TForm1::Button1,
     .bounds = {513, 296, 34, 27},
     .caption = u"-->",
     .tab = 2,
     .accessibleName = u"Send"},
    {.name = u"Edit1", .member = &TForm1::Edit1, .bounds = {272, 32, 121, 21}, .tab = 3},
    // What the program tells the user of their message (that it was not sent, and why), under
    // the input box, in the window's own font. Empty, it shows nothing.
    {.name = u"Label2", .member = &TForm1::Label2, .bounds = {96, 325, 449, 16}},
};

// Rows appear in the menu bar in this order. The letter after & is the keyboard mnemonic, so it
// should be unique within its menu: C&lient answers to L.
const TForm1::MenuRow kMenus[] = {
    {u"File1", &TForm1::File1, u"&File", {{u"Exit1", &TForm1::Exit1, u"E&xit"}}},
    {u"Client2",
     &TForm1::Client2,
     u"C&lient",
     {{u"ConnecttoServer1", &TForm1::ConnecttoServer1, u"&Connect to Server"},
      {u"DisconnectfromServer1", &TForm1::DisconnectfromServer1, u"&Disconnect from Server"}}},
    {u"Settings1",
     &TForm1::Settings1,
     u"&Settings",
     {{u"ChatFont1", &TForm1::ChatFont1, u"C&hat Font"}}},
};

// Picks the setter at compile time, setTitle() before setText(). The last branch has to fail at
// run time: std::visit instantiates the caller for every control type, so a static assertion would
// break the build for a type with neither setter even when its row has no caption.
template <class Control> void setCaption(Control *control, const QString &caption)
{
    if constexpr (requires { control->setTitle(caption); })
        control->setTitle(caption);
    else if constexpr (requires { control->setText(caption); })
        control->setText(caption);
    else
        qFatal("The window's control %s has no caption", qPrintable(control->objectName()));
}

}  // namespace

std::span<const TForm1::ControlRow> TForm1::controlRows()
{
    return kControls;
}

std::span<const TForm1::MenuRow> TForm1::menuRows()
{
    return kMenus;
}

TForm1::TForm1()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf16(kForm.caption));
    platform::applyFont(this, kForm.font);
    setColor(kForm.color);

    // createControls() comes first because the later steps and FormCreate use what it makes.
    // createComponents() must precede bindEvents(), which dereferences client1 and m_chat.
    createControls();
    createMenu();
    createComponents();
    bindEvents();

    setClientSize(kForm.clientSize);
    placeOnScreen(kForm.position);
    platform::dispatch([this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

// Finds a control by its name in the table and reads the matching member. An unknown name, or a
// control not yet made, ends the program through qFatal(), so callers get a non-null pointer and
// need no check.
QWidget *TForm1::control(QStringView name) const
{
    for (const Row &row : kControls) {
        if (name != row.name)
            continue;
        // Each alternative of the variant points to a member of a different control type. The
        // explicit QWidget * return type gives std::visit the single result type it requires.
        QWidget *widget
            = std::visit([this](auto member) -> QWidget * { return this->*member; }, row.member);
        // Relies on the control members being null until createControls() fills them in.
        if (!widget)
            qFatal("The window's control %s is used before it is made",
                   qPrintable(name.toString()));
        return widget;
    }
    qFatal("The window's description has no control named %s", qPrintable(name.toString()));
}

// Works in two passes. The first makes every widget; the second links them by name, which can't be
// done earlier because a row may refer to a later one: Label1's buddy Edit1 is made two rows after
// it.
void TForm1::createControls()
{
    for (const Row &row : kControls) {
        // A parent's row must stand before its children's, or control() aborts here. Bounds are
        // relative to the parent: Label1 at (24, 20) inside GroupBox1 at (96, 16) lands at (120,
        // 36) in the client area.
        QWidget *parent = row.parent ? control(row.parent) : clientArea();
        std::visit(
            [&](auto member) {
                using Control
                    = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
                auto *c = new Control(parent);
                this->*member = c;
                c->setObjectName(QString::fromUtf16(row.name));
                c->setGeometry(row.bounds);
                if (row.caption)
                    setCaption(c, QString::fromUtf16(row.caption));
                if (row.font) {
                    // The log keeps its font through its own setter, the counterpart of the
                    // chatFont() that ChatFont1Click reads. The test is made at compile time
                    // because other control types need not have setChatFont().
                    if constexpr (std::is_same_v<Control, platform::TLogMemo>)
                        c->setChatFont(*row.font);
                    else
                        platform::applyFont(c, *row.font);
                }
            },
            row.member);
    }

    std::vector<const Row *> tabOrder;
    for (const Row &row : kControls) {
        QWidget *widget = control(row.name);
        if (row.accessibleName)
            widget->setAccessibleName(QString::fromUtf16(row.accessibleName));
        if (row.buddy) {
            auto *label = qobject_cast<QLabel *>(widget);
            if (!label)
                qFatal("The window's control %s is no label to have a buddy",
                       qPrintable(widget->objectName()));
            QWidget *buddy = control(row.buddy);
            label->setBuddy(buddy);
            // The label's text was set in the first pass. An accessibleName in Edit1's own row
            // would replace this one, since that row is visited later.
            buddy->setAccessibleName(label->text());
        }
        // Tests whether a tab position is given, not its value, so Memo1 with position 0 is
        // included. Controls without one can't take the focus.
        if (row.tab)
            tabOrder.push_back(&row);
        else
            widget->setFocusPolicy(Qt::NoFocus);
    }
    // Table order is creation order, not tab order, hence the sort. It gives Memo1, Memo2,
    // Button1, Edit1, and the loop then links each neighbouring pair. Starting at 1 makes an empty
    // or single-entry list harmless.
    std::ranges::sort(tabOrder, {}, [](const Row *row) { return *row->tab; });
    for (size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(control(tabOrder[i - 1]->name), control(tabOrder[i]->name));

    // What the description's columns do not say.
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Edit1->raise();  // it lies over the group box, beside the label
    // Panel 0 shows the time and panel 1 the connection state. FormCreate, Timer1Timer and
    // setConnectionPanel address them by index, so both must exist before any of these runs.
    StatusBar1->addPanel(50);
    StatusBar1->addPanel(50);
    dockBottom(StatusBar1);
}

void TForm1::createMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    for (const MenuRow &row : kMenus) {
        QMenu *menu = MainMenu1->addMenu(QString::fromUtf16(row.caption));
        menu->setObjectName(QString::fromUtf16(row.name));
        this->*row.member = menu;
        for (const MenuItemRow &item : row.items) {
            auto *action = new platform::TMenuItem(QString::fromUtf16(item.caption), menu);
            action->setObjectName(QString::fromUtf16(item.name));
            menu->addAction(action);
            // bindEvents() dereferences these members, so an item dropped from kMenus must lose
            // its binding there too.
            this->*item.member = action;
        }
    }
}

void TForm1::createComponents()
{
    client1 = std::make_unique<platform::TClientSocket>();
    client1->setObjectName(QStringLiteral("client1"));
    client1->setPort(4500);

    FontDialog1 = std::make_unique<platform::TFontDialog>();
    FontDialog1->setObjectName(QStringLiteral("FontDialog1"));
    FontDialog1->Font = kDialogFont;

    Timer1 = std::make_unique<platform::TTimer>();
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->bindOnTimer(this, &TForm1::Timer1Timer);

    // Made last because it is built on the socket and on this window as its view.
    m_chat = std::make_unique<chat::Chat>(*client1, static_cast<chat::View &>(*this));
}

void TForm1::bindEvents()
{
    Memo2->OnChange.bind(this, &TForm1::Memo2Change);
    Memo2->OnNotice.bind([this](QObject *, const QString &text) { showNotice(text); });
    Button1->OnClick.bind(this, &TForm1::Button1Click);
    bindSocketEvents(*client1, *m_chat);
    Exit1->OnClick.bind(this, &TForm1::Exit1Click);
    ConnecttoServer1->OnClick.bind(this, &TForm1::ConnecttoServer1Click);
    DisconnectfromServer1->OnClick.bind(this, &TForm1::DisconnectfromServer1Click);
    ChatFont1->OnClick.bind(this, &TForm1::ChatFont1Click);
    // A box that cannot be made (out of descriptors) says its text in the notice.
    platform::setUnshownBoxHandler([form = QPointer<TForm1>(this)](const QString &text) {
        // The handler can outlive the window. QPointer becomes null when the form is destroyed,
        // and the text is then dropped.
        if (form)
            form->showNotice(text);
    });
}

// --- Handlers -----------------------------------------------------------------------------

void TForm1::FormCreate(QObject *)
{
    // Widens the time panel from the 50 given in createControls() to 80.
    StatusBar1->Panels(0).setWidth(80);
    StatusBar1->Panels(1).setText(QStringLiteral("Disconnected"));
    Memo2->clear();
    Edit1->clear();
    Edit1->setText(QString::fromUtf16(kDefaultServerAddress));
    Memo1->clear();
}

void TForm1::Exit1Click(QObject *)
{
    platform::TApplication::Terminate();
}

void TForm1::Timer1Timer(QObject *)
{
    // The same tick drives the clock and the chat's periodic work, so stopping the timer would
    // halt both.
    StatusBar1->Panels(0).setText(platform::TimeToStr(platform::currentDateTime().time()));
    // A log that could not grow (the disk was full) may have room again.
    m_chat->tick();
}

void TForm1::ChatFont1Click(QObject *)
{
    // The dialog opens on the font the log shows, and only OK changes it: Cancel and Esc leave
    // the log as it was.
    FontDialog1->Font = Memo1->chatFont();
    if (FontDialog1->Execute())
        Memo1->setChatFont(FontDialog1->Font);
}

void TForm1::ConnecttoServer1Click(QObject *)
{
    m_chat->connectToServer();
}

void TForm1::DisconnectfromServer1Click(QObject *)
{
    m_chat->disconnectFromServer();
}

void TForm1::HandleSocketError()
{
    platform::ShowMessage(QStringLiteral("Server Not Available"));
}

void TForm1::Memo2Change(QObject *)
{
    m_chat->inputChanged();
}

// Passes no text along: the message is available to the chat through inputText() and
// spooledInput().
void TForm1::Button1Click(QObject *)
{
    m_chat->send();
}

// --- chat::View ---------------------------------------------------------------------------

QString TForm1::addressText() const
{
    return Edit1->text();
}

QString TForm1::inputText() const
{
    return Memo2->text();
}

void TForm1::clearInput()
{
    Memo2->clear();
}

void TForm1::dropFinalLineBreak()
{
    Memo2->dropFinalLineBreak();
}

void TForm1::appendToLog(QByteArrayView utf8)
{
    Memo1->appendLine(utf8);
}

void TForm1::appendEchoToLog(QByteArrayView utf8)
{
    Memo1->appendLine(utf8, platform::TLogMemo::Origin::Echo);
}

// Adds a piece and leaves the entry open. endEcho() closes it, so a run of parts must finish with
// that call.
void TForm1::appendEchoPart(QByteArrayView utf8)
{
    Memo1->appendPart(utf8, platform::TLogMemo::Origin::Echo);
}

void TForm1::endEcho()
{
    Memo1->endEntry();
}

const platform::SpooledPaste *TForm1::spooledInput() const
{
    return Memo2->spooled();
}

// The result is filled by position, so the order bytes, error, call must match the fields of
// LogRoom.
chat::View::LogRoom TForm1::makeRoomInLog(qsizetype bytes)
{
    const platform::LogText::Room room = Memo1->makeRoom(bytes);
    return {qsizetype(room.bytes), room.error, room.call};
}

chat::View::LogRoom TForm1::makeRoomForEntry(qsizetype bytes)
{
    const platform::LogText::Room room = Memo1->makeRoomForEntry(bytes);
    return {qsizetype(room.bytes), room.error, room.call};
}

// FormCreate writes the first "Disconnected" straight to the panel, so only later changes are
// announced.
void TForm1::setConnectionPanel(const QString &text)
{
    StatusBar1->Panels(1).setText(text);
    // A screen reader reads a status bar only when asked: a change is told as the log's new
    // text is.
    Memo1->announce(text);
}

// Memo2's OnNotice and the handler for boxes that can't be shown both end here. Each call replaces
// the previous notice.
void TForm1::showNotice(const QString &text)
{
    Label2->setText(text);
    Memo1->announce(text);
}

// Differs from HandleSocketError() only in the case of its first letter. This one is the chat's
// entry point; the other shows the message box.
void TForm1::handleSocketError()
{
    Form1->HandleSocketError();
}

void TForm1::alert()
{
    // With no duration given, Qt keeps the alert up until the window is activated; it does nothing
    // if the window is already active.
    QApplication::alert(this);
}
