// SPDX-License-Identifier: MIT
#pragma once

#include "chat/chat.h"
#include "platform/controls.h"
#include "platform/fontdialog.h"
#include "platform/log/logmemo.h"
#include "platform/net/clientsocket.h"
#include "platform/timer.h"

#include <QMenu>
#include <QMenuBar>

#include <memory>

// The chat client's one window. Its handlers are the whole of the program's own logic; those of
// the connection forward to chat::Chat.
class TForm1 : public platform::TForm, private chat::View {
public:
    TForm1();
    ~TForm1() override;

    // The components, in the order the window declares them.
    std::unique_ptr<platform::TClientSocket> client1;
    platform::TLogMemo *Memo1;
    platform::TStatusBar *StatusBar1;
    platform::TPanel *Panel1;
    platform::TMemo *Memo2;
    QMenuBar *MainMenu1;
    QMenu *File1;
    platform::TMenuItem *Exit1;
    QMenu *Client2;
    platform::TMenuItem *ConnecttoServer1;
    platform::TMenuItem *DisconnectfromServer1;
    platform::TGroupBox *GroupBox1;
    platform::TLabel *Label1;
    platform::TButton *Button1;
    platform::TEdit *Edit1;
    QMenu *Settings1;
    platform::TMenuItem *ChatFont1;
    std::unique_ptr<platform::TFontDialog> FontDialog1;
    std::unique_ptr<platform::TTimer> Timer1;

    void FormCreate(QObject *Sender);
    void ConnecttoServer1Click(QObject *Sender);
    void DisconnectfromServer1Click(QObject *Sender);
    void client1Read(QObject *Sender, platform::TCustomWinSocket &Socket);
    void Button1Click(QObject *Sender);
    void Memo2Change(QObject *Sender);
    void Exit1Click(QObject *Sender);
    void ChatFont1Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void client1Connect(QObject *Sender, platform::TCustomWinSocket &Socket);
    void client1Disconnect(QObject *Sender, platform::TCustomWinSocket &Socket);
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
    void appendToLog(QByteArrayView utf8) override;
    int makeRoomInLog(qsizetype bytes) override;
    void setConnectionPanel(const QString &text) override;
    void handleSocketError() override;

    std::unique_ptr<chat::Chat> m_chat;
};

// The one window, set before its construction begins.
extern TForm1 *Form1;

// The server address the address box starts with.
inline constexpr char16_t kDefaultServerAddress[] = u"127.0.0.1";
