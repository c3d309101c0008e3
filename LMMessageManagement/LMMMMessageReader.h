#pragma once
// The single-message reader ("LMMMMessageView"): the date, and the sender with the text. It
// shows as a window-modal sheet beside the manager window; when the sheet ends it posts
// "_NM_CLOSE_MESSAGE_READER_" and the manager drops it.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <memory>

#include "LMMessageManagement/LMMMMessageModel.h"

#include <QDialog>
class QWidget;

namespace lumora {
class NotificationCenter;
}

namespace Ui {
class LMMMMessageView;
}

class LMMMMessageReader : public QObject {
    Q_OBJECT
  public:
    explicit LMMMMessageReader(lumora::NotificationCenter& center, QObject* parent = nullptr);
    ~LMMMMessageReader() override;

    void showSheet(QWidget* parentWindow);
    // Date field: messageDate; text field: "<sender>:\n\t<content>".
    void setMessage(const LMMMMessageModel& row);
    // Ends the sheet (the close button).
    void closeMessageReader();
    // Takes the window away at once, without the notification (the manager is closing).
    void closeMessageReaderWhenQuite();

    QDialog* window() const { return window_; }
    QString dateText() const;
    QString messageText() const;

  private:
    void loadWindow();

    lumora::NotificationCenter& center_;
    std::unique_ptr<Ui::LMMMMessageView> ui_;
    QPointer<QDialog> window_;
};
