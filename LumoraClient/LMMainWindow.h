#pragma once
// The main window (layout "LumoraMainWindow"): the menu bar, the toolbar of status items
// (connectType, downloadRate, uploadRate, connectState, viewSwitcher) and the view stack.
// Closing it asks `shouldClose`, which hides or minimises it instead (see the delegate);
// once the client quits it closes for real.
//
// Main thread only.
#include <QMainWindow>
#include <functional>
#include <memory>

namespace Ui {
class LumoraMainWindow;
}
class QStackedWidget;
class QToolBar;

class LMMainWindow final : public QMainWindow {
  public:
    explicit LMMainWindow(QWidget* parent = nullptr);
    ~LMMainWindow() override;

    QStackedWidget* viewStack() const;
    QToolBar* toolBar() const;
    // Answers whether the close may go on.
    void setShouldClose(std::function<bool()> fn) { shouldClose_ = std::move(fn); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<Ui::LumoraMainWindow> ui_;
    std::function<bool()> shouldClose_;
};
