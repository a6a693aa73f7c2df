// SPDX-License-Identifier: MIT
#pragma once

#include "chat/chat.h"
#include "chat/sockethandlers.h"
#include "platform/controls.h"
#include "platform/fontdialog.h"
#include "platform/log/logmemo.h"
#include "platform/memo.h"
#include "platform/net/clientsocket.h"
#include "platform/timer.h"

#include <QMenu>
#include <QMenuBar>

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// The chat client's one window. Its handlers are the whole of the program's own logic; those of
// the connection forward to chat::Chat. The client socket's handlers (client1Connect,
// client1Read, client1Disconnect) and their binding are chat::SocketHandlers, which the tests'
// chat without a window has too.
class TForm1 : public platform::TForm, public chat::SocketHandlers, private chat::View {
public:
    TForm1();
    ~TForm1() override;

    // The components, in the order the window declares them. The controls and the menus are
    // made from the window's description (controlRows(), menuRows()).
    std::unique_ptr<platform::TClientSocket> client1;
    platform::TLogMemo *Memo1 = nullptr;
    platform::TStatusBar *StatusBar1 = nullptr;
    platform::TPanel *Panel1 = nullptr;
    platform::TMemo *Memo2 = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QMenu *File1 = nullptr;
    platform::TMenuItem *Exit1 = nullptr;
    QMenu *Client2 = nullptr;
    platform::TMenuItem *ConnecttoServer1 = nullptr;
    platform::TMenuItem *DisconnectfromServer1 = nullptr;
    platform::TGroupBox *GroupBox1 = nullptr;
    platform::TLabel *Label1 = nullptr;
    platform::TButton *Button1 = nullptr;
    platform::TEdit *Edit1 = nullptr;
    platform::TLabel *Label2 = nullptr;  // the notice under the input box
    QMenu *Settings1 = nullptr;
    platform::TMenuItem *ChatFont1 = nullptr;
    std::unique_ptr<platform::TFontDialog> FontDialog1;
    std::unique_ptr<platform::TTimer> Timer1;

    // One control of the window's description. The member it is kept in gives its kind.
    struct ControlRow {
        using Member
            = std::variant<platform::TLogMemo * TForm1::*, platform::TStatusBar * TForm1::*,
                           platform::TPanel * TForm1::*, platform::TMemo * TForm1::*,
                           platform::TGroupBox * TForm1::*, platform::TLabel * TForm1::*,
                           platform::TButton * TForm1::*, platform::TEdit * TForm1::*>;
        const char16_t *name;  // its objectName
        Member member;
        const char16_t *parent = nullptr;  // a control made before it; null: the client area
        QRect bounds;  // in the parent, in pixels at 96 ppi
        const char16_t *caption = nullptr;  // null: none
        const platform::TFont *font = nullptr;  // null: the window's font
        std::optional<int> tab
            = std::nullopt;  // the place in the tab order; none: never takes the focus
        const char16_t *accessibleName = nullptr;  // what a screen reader announces
        const char16_t *buddy = nullptr;  // a label's: the control its mnemonic focuses
    };
    struct MenuItemRow {
        const char16_t *name;
        platform::TMenuItem *TForm1::*member;
        const char16_t *caption;
    };
    struct MenuRow {
        const char16_t *name;
        QMenu *TForm1::*member;
        const char16_t *caption;
        std::initializer_list<MenuItemRow> items;
    };
    // The window's controls in the order they are made (a later one lies over an earlier one),
    // and its menus in menu bar order.
    static std::span<const ControlRow> controlRows();
    static std::span<const MenuRow> menuRows();
    // The control of the description named `name`; a name not in it ends the program.
    QWidget *control(QStringView name) const;

    void FormCreate(QObject *Sender);
    void ConnecttoServer1Click(QObject *Sender);
    void DisconnectfromServer1Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Memo2Change(QObject *Sender);
    void Exit1Click(QObject *Sender);
    void ChatFont1Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void HandleSocketError();

private:
    void createControls();
    void createMenu();
    void createComponents();
    void bindEvents();

    // chat::View
    QString addressText() const override;
    QString inputText() const override;
    void clearInput() override;
    void dropFinalLineBreak() override;
    void appendToLog(QByteArrayView utf8) override;
    void appendEchoToLog(QByteArrayView utf8) override;
    void appendEchoPart(QByteArrayView utf8) override;
    void endEcho() override;
    const platform::SpooledPaste *spooledInput() const override;
    LogRoom makeRoomInLog(qsizetype bytes) override;
    LogRoom makeRoomForEntry(qsizetype bytes) override;
    void setConnectionPanel(const QString &text) override;
    void showNotice(const QString &text) override;
    void handleSocketError() override;
    void alert() override;

    std::unique_ptr<chat::Chat> m_chat;
};

// The one window, set before its construction begins.
extern TForm1 *Form1;

// The server address the address box starts with.
inline constexpr char16_t kDefaultServerAddress[] = u"127.0.0.1";
