#pragma once
// A dialog that tells its controller how it is being closed: reject() (Escape) goes to
// `onReject` (the controller decides, usually as its close button would), and every close
// (the close button, the title bar, close()) reports to `onClose` before the dialog hides.
//
// Main thread only.
#include <QCloseEvent>
#include <QDialog>
#include <functional>

namespace lumora::client {

class NotifyingDialog : public QDialog {
  public:
    using QDialog::QDialog;
    std::function<void()> onReject;
    std::function<void()> onClose;

    void reject() override {
        if (onReject)
            onReject();
        else
            QDialog::reject();
    }

  protected:
    // QDialog's own close would reject() first; here a close is a close.
    void closeEvent(QCloseEvent* e) override {
        if (onClose)
            onClose();
        e->accept();
    }
};

}  // namespace lumora::client
