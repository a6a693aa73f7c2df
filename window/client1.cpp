// SPDX-License-Identifier: MIT
#include "window/client1.h"

#include "platform/application.h"
#include "platform/timeformat.h"

#include <QTime>

#include <array>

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

const FormDescription kForm = {
    u"CLIENT",
    {209, 204},
    {643, 362},
    platform::clGradientInactiveCaption,
    TFont {.name = u"MS Sans Serif"_qs, .height = -11},
};

const TFont kChatFont {.name = u"Verdana"_qs,
                       .height = -12,
                       .bold = true,
                       .color = platform::clWindowText,
                       .charset = platform::ANSI_CHARSET};
const TFont kInputFont {.name = u"Verdana"_qs,
                        .height = -12,
                        .bold = true,
                        .color = platform::clNavy,
                        .charset = platform::ANSI_CHARSET};
const TFont kLabelFont = kChatFont;
const TFont kDialogFont {.name = u"MS Sans Serif"_qs,
                         .height = -11,
                         .color = platform::clWindowText,
                         .charset = platform::DEFAULT_CHARSET};

struct ControlDescription {
    const char *name;
    const char *parent;  // nullptr: the window itself
    QRect bounds;
    const char16_t *caption;
    const TFont *font;  // nullptr: the window's font
};

// In tab order.
const std::array<ControlDescription, 8> kControls = {{
    {"Memo1", nullptr, {96, 80, 449, 209}, u"", &kChatFont},
    {"StatusBar1", nullptr, {0, 343, 643, 19}, u"", nullptr},
    {"Panel1", nullptr, {96, 288, 449, 9}, u"", nullptr},
    {"Memo2", nullptr, {96, 296, 417, 25}, u"", &kInputFont},
    {"GroupBox1", nullptr, {96, 16, 449, 49}, u"Server Details", nullptr},
    {"Label1", "GroupBox1", {24, 20, 128, 14}, u"Sever IP Address : ", &kLabelFont},
    {"Button1", nullptr, {513, 296, 34, 27}, u"-->", nullptr},
    {"Edit1", nullptr, {272, 32, 121, 21}, u"", nullptr},
}};

struct MenuItemDescription {
    const char *name;
    const char16_t *caption;
};

struct MenuDescription {
    const char *name;
    const char16_t *caption;
    std::array<MenuItemDescription, 2> items;  // a null name ends the list
};

const std::array<MenuDescription, 3> kMenus = {{
    {"File1", u"&File", {{{"Exit1", u"E&xit"}, {}}}},
    {"Client2",
     u"C&lient",
     {{{"ConnecttoServer1", u"&Connect to Server"},
       {"DisconnectfromServer1", u"&Disconnect from Server"}}}},
    {"Settings1", u"&Settings", {{{"ChatFont1", u"C&hat Font"}, {}}}},
}};

const ControlDescription &describe(const char *name)
{
    for (const ControlDescription &d : kControls) {
        if (qstrcmp(d.name, name) == 0)
            return d;
    }
    Q_UNREACHABLE();
}

}  // namespace

TForm1::TForm1()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf16(kForm.caption));
    platform::applyFont(this, kForm.font);
    setColor(kForm.color);

    createControls();
    createMenu();
    createComponents();
    bindEvents();

    setClientSize(kForm.clientSize);
    move(kForm.position);
    platform::dispatch([this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    const auto place = [this](auto *control) {
        const ControlDescription &d = describe(control->objectName().toLatin1().constData());
        QWidget *parent = d.parent ? clientArea()->findChild<QWidget *>(QLatin1StringView(d.parent))
                                   : clientArea();
        control->setParent(parent);
        control->setGeometry(d.bounds);
        if (d.font)
            platform::applyFont(control, *d.font);
        return control;
    };
    const auto make = [&place]<class Control>(const char *name) {
        auto *control = new Control();
        control->setObjectName(QLatin1StringView(name));
        return place(control);
    };

    Memo1 = make.operator()<platform::TLogMemo>("Memo1");
    StatusBar1 = make.operator()<platform::TStatusBar>("StatusBar1");
    Panel1 = make.operator()<platform::TPanel>("Panel1");
    Memo2 = make.operator()<platform::TMemo>("Memo2");
    GroupBox1 = make.operator()<platform::TGroupBox>("GroupBox1");
    Label1 = make.operator()<platform::TLabel>("Label1");
    Button1 = make.operator()<platform::TButton>("Button1");
    Edit1 = make.operator()<platform::TEdit>("Edit1");

    Memo1->setChatFont(kChatFont);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GroupBox1->setTitle(QString::fromUtf16(describe("GroupBox1").caption));
    Label1->setText(QString::fromUtf16(describe("Label1").caption));
    Label1->setBuddy(Edit1);
    Button1->setText(QString::fromUtf16(describe("Button1").caption));
    // What a screen reader announces. The label lies inside the group box and the address box
    // does not, so the label's buddy link alone does not name the box for assistive technology.
    Memo1->setAccessibleName(QStringLiteral("Chat log"));
    Memo2->setAccessibleName(QStringLiteral("Message"));
    Edit1->setAccessibleName(Label1->text());
    Button1->setAccessibleName(QStringLiteral("Send"));
    Edit1->raise();  // it lies over the group box, beside the label

    StatusBar1->addPanel(50);
    StatusBar1->addPanel(50);
    dockBottom(StatusBar1);

    for (QWidget *w : {static_cast<QWidget *>(StatusBar1), static_cast<QWidget *>(Panel1),
                       static_cast<QWidget *>(GroupBox1), static_cast<QWidget *>(Label1)})
        w->setFocusPolicy(Qt::NoFocus);
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Button1);
    setTabOrder(Button1, Edit1);
}

void TForm1::createMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    std::array<QMenu **, 3> menus = {&File1, &Client2, &Settings1};
    std::array<platform::TMenuItem **, 4> items
        = {&Exit1, &ConnecttoServer1, &DisconnectfromServer1, &ChatFont1};
    size_t item = 0;
    for (size_t m = 0; m < kMenus.size(); ++m) {
        QMenu *menu = MainMenu1->addMenu(QString::fromUtf16(kMenus[m].caption));
        menu->setObjectName(QLatin1StringView(kMenus[m].name));
        *menus[m] = menu;
        for (const MenuItemDescription &d : kMenus[m].items) {
            if (!d.name)
                break;
            auto *action = new platform::TMenuItem(QString::fromUtf16(d.caption), menu);
            action->setObjectName(QLatin1StringView(d.name));
            menu->addAction(action);
            *items[item++] = action;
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

    m_chat = std::make_unique<chat::Chat>(*client1, static_cast<chat::View &>(*this));
}

void TForm1::bindEvents()
{
    Memo2->OnChange.bind(this, &TForm1::Memo2Change);
    Button1->OnClick.bind(this, &TForm1::Button1Click);
    client1->OnConnect.bind(this, &TForm1::client1Connect);
    client1->OnRead.bind(this, &TForm1::client1Read);
    client1->OnDisconnect.bind(this, &TForm1::client1Disconnect);
    Exit1->OnClick.bind(this, &TForm1::Exit1Click);
    ConnecttoServer1->OnClick.bind(this, &TForm1::ConnecttoServer1Click);
    DisconnectfromServer1->OnClick.bind(this, &TForm1::DisconnectfromServer1Click);
    ChatFont1->OnClick.bind(this, &TForm1::ChatFont1Click);
}

// --- Handlers -----------------------------------------------------------------------------

void TForm1::FormCreate(QObject *)
{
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
    StatusBar1->Panels(0).setText(platform::TimeToStr(QTime::currentTime()));
    // A log that could not grow (the disk was full) may have room again.
    m_chat->tick();
}

void TForm1::ChatFont1Click(QObject *)
{
    FontDialog1->Execute();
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

void TForm1::client1Connect(QObject *, platform::TCustomWinSocket &)
{
    m_chat->connected();
}

void TForm1::client1Disconnect(QObject *, platform::TCustomWinSocket &)
{
    m_chat->disconnected();
}

void TForm1::HandleSocketError()
{
    platform::ShowMessage(QStringLiteral("Server Not Available"));
}

void TForm1::Memo2Change(QObject *)
{
    m_chat->inputChanged();
}

void TForm1::Button1Click(QObject *)
{
    m_chat->send();
}

void TForm1::client1Read(QObject *, platform::TCustomWinSocket &)
{
    m_chat->received();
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

void TForm1::appendToLog(QByteArrayView utf8)
{
    Memo1->appendLine(utf8);
}

int TForm1::makeRoomInLog(qsizetype bytes)
{
    return Memo1->makeRoom(bytes);
}

void TForm1::setConnectionPanel(const QString &text)
{
    StatusBar1->Panels(1).setText(text);
}

void TForm1::handleSocketError()
{
    Form1->HandleSocketError();
}
