#pragma once
// The conversation board ("LMMMMessageViewAboutCP"): every SMS exchanged with one number, oldest
// first, as one scrolling text. It refreshes on "_NM_REFRESH_MESSAGE_BOARD_" once it knows its
// user, which it learns only when shown as a sheet (showMessagesOfUser, at most once); when
// that sheet ends, the board closes and posts "_NM_CLOSE_MESSAGE_BOARD_".
//
// The sheet is a window-modal dialog beside its parent window, opened with open().
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "LMMessageManagement/LMMMContext.h"
#include "include/LMMessageManagement.h"

#include <QDialog>
class QTextEdit;
class QWidget;

namespace Ui {
class LMMMMessageViewAboutCP;
}

class LMMMMessageViewOfCP : public QObject, public LMMessageBoard {
    Q_OBJECT
  public:
    explicit LMMMMessageViewOfCP(std::shared_ptr<const LMMMContext> context,
                                 QObject* parent = nullptr);
    ~LMMMMessageViewOfCP() override;

    bool setCurrentContactPerson(const QString& number) override;
    bool setContactPerson(const QString& number) override;
    QWidget* messageBoardOfUser(const QString& user, const QString& number) override;
    void showMessagesOfUser(const QString& user, const QString& number,
                            QWidget* parentWindow) override;
    void refreshMessageBoard() override;

    QString currentUser() const { return currentUser_; }
    QString currentTarget() const { return currentTarget_; }
    // The board's window and its parts; null before the window is made.
    QDialog* window() const { return window_; }
    QTextEdit* messageBoard() const;
    QWidget* boardContainer() const;

  private:
    void loadWindow();
    void fill();

    std::shared_ptr<const LMMMContext> context_;
    std::unique_ptr<Ui::LMMMMessageViewAboutCP> ui_;
    QPointer<QDialog> window_;
    QString currentUser_;
    QString currentTarget_;
};

// Puts `window` beside `parent`: its left edge on the parent's right edge, its top at the top
// of the parent's content.
void placeBesideParent(QWidget* window, QWidget* parent);
