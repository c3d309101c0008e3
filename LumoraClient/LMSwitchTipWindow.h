#pragma once
// The tip that advises switching from 3G to WiFi (layout "SwitchTipWindow"), run modally by the
// connect view. When it shows it is centred and counts down from 10 seconds on its no button
// ("否(%d秒)": 9, 8, ... 1); at 0 it ends as by the no button. Switch now ends the session
// with 1, no with 0; the settings button sets bTipSetFlag() and ends it with 1.
//
// The countdown is a main-loop timer of the Common mode, so it runs inside the modal session.
// Main thread only.
#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class SwitchTipWindow;
}
namespace lumora {
class MainTimer;
}
class QPushButton;

class LMSwitchTipWindow final : public QDialog {
  public:
    explicit LMSwitchTipWindow(QWidget* parent = nullptr);
    ~LMSwitchTipWindow() override;

    void switchNowEvent();
    void cancelEvent();
    void tipSetEvent();
    bool bTipSetFlag() const { return bTipSetFlag_; }
    void setBTipSetFlag(bool flag) { bTipSetFlag_ = flag; }
    std::int64_t maxWaitTimer() const { return maxWaitTimer_; }
    QPushButton* buttonCancel() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Centres the window and starts the countdown (once).
    void windowDidLoad();
    void tick();
    void end(int code);

    std::unique_ptr<Ui::SwitchTipWindow> ui_;
    lumora::MainTimer* overTimer_;
    std::int64_t maxWaitTimer_ = 10;
    bool bTipSetFlag_ = false;
    bool loaded_ = false;
};
