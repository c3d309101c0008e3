#pragma once
// The package-query window (layout "uimAccountAlert") and the account-information window
// (layout "accountInfoMessage").
//
// Main thread only; the owner deletes them (never their own handlers).
#include <QDialog>
#include <QStringList>
#include <memory>

#include "include/LMStandardAT.h"

class LMMessageDataMgr;
class QHideEvent;
namespace lumora {
class MainTimer;
}
namespace Ui {
class uimAccountAlert;
class accountInfoMessage;
}  // namespace Ui

// Sends the package query ("108" to "36963") from a small window. start() shows the waiting
// text, disables the close button and starts the send on a pool thread (lumora::runAsync): it
// makes room in the card's device memory when 5 slots or fewer are free (each of the messages
// at indexes 0-4 is read, kept in the local SMS store and only then deleted) and sends; when no
// slot is free and none could be made, it sends nothing, since the reply could not land. The
// result reaches the window on the main thread while the window lives (a window deleted first,
// at quit, drops it). The window then shows the result and counts "关闭(3)" down to "关闭(0)" on
// a Common timer of one second (it runs inside the modal session), ending the session with 0
// on the fourth tick; the close button ends it at any time once enabled.
class DlgUimAccountAlert final : public QDialog {
  public:
    // What the send came to. NotSent first: a send that failed on its worker (runAsync hands
    // the value-initialised result) counts as not sent.
    enum class QueryResult { NotSent, Sent, NoRoom };

    DlgUimAccountAlert(LMStandardAT* card, LMMessageDataMgr* store, QWidget* parent = nullptr);
    ~DlgUimAccountAlert() override;

    void start();

    void sendingMessageReturnTrue();
    void sendingMessageReturnFalse();
    // No free slot in the card's device memory, and none could be made.
    void sendingMessageReturnNoRoom();
    void countTime();
    void setLabel(const QString& text);
    void setCloseButton(bool enabled);
    void closeWindow();
    int counter() const { return counter_; }
    bool timerActive() const;

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

  private:
    // The send's body (a pool thread): touches no widget and no member.
    static QueryResult sendingMessage(LMStandardAT* card, LMMessageDataMgr* store);
    void result(const QString& text);

    std::unique_ptr<Ui::uimAccountAlert> ui_;
    LMStandardAT* card_;
    LMMessageDataMgr* store_;
    lumora::MainTimer* myTimer_ = nullptr;
    int counter_ = 0;
    bool started_ = false;
};

// The account messages received in this process, oldest first, one shown at a time with
// previous and next. The window is made once and kept; closing only hides it. Becoming the
// active window queues "RemoveMessageReportNotificationName" (posted when the main thread is
// idle), so the pending pop-up of the account message goes once the user looks at it.
class DlgAccountInfoMessage final : public QDialog {
  public:
    explicit DlgAccountInfoMessage(QWidget* parent = nullptr);
    ~DlgAccountInfoMessage() override;

    void setMessageContent(const QString& text);
    void showMessageWindow();
    void preMessage();
    void nextMessage();
    void getHistoryRecord();
    void closeWindow();
    void windowDidBecomeKey();

    QStringList arrayContent() const { return arrayContent_; }
    int currentMessage() const { return current_; }

  protected:
    bool event(QEvent* e) override;

  private:
    void showCurrent();

    std::unique_ptr<Ui::accountInfoMessage> ui_;
    QStringList arrayContent_;
    int current_ = 0;
};
