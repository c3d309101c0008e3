#pragma once
// Drives windows the way a user does, for the client's tour, window tests and the randomised
// whole-client run: a control is found by objectName and pressed with QTest at its centre, a
// menu item is chosen through its own QMenu (its title clicked on the menu bar, then the item
// in the menu that opens), a toolbar item through the button that shows it, text is typed key by
// key, a window is closed as by its title bar. Alerts and sheets are answered by the title of
// the button to press through ScriptedPrompter::press().
//
// Every action first checks what the user would see: the control exists, it and its window
// are shown (not hidden, not minimised), it is enabled, and no other window's modal session or
// open popup stands in front of it. When that fails nothing is pressed: the action returns false,
// error() says why, naming the control and its window, and the failure handler (when set) is
// called with the same text. whyNot() asks the same question without reporting.
//
// Main thread only.
#include <QList>
#include <QString>
#include <functional>

class QAbstractItemView;
class QAction;
class QMenu;
class QModelIndex;
class QWidget;

namespace lumora::ui {

class TrayIcon;

class UserDriver {
  public:
    using Failure = std::function<void(const QString& why)>;

    explicit UserDriver(Failure onFailure = {});

    // The shown top-level window with this objectName (the newest one when several show).
    static QWidget* window(const QString& objectName);
    // The windows a user could close from their title bars now, `except` left out: shown
    // top-level windows that are neither modal nor menus, popups or tool tips.
    static QList<QWidget*> closableWindows(const QWidget* except = nullptr);

    // Why the user cannot press `control` now; empty when they can.
    static QString whyNot(const QWidget* control);
    // Why the user cannot choose the menu item `actionName` of `window`'s menu bar now.
    static QString whyNotMenuItem(const QWidget* window, const QString& actionName);
    // Why the user cannot press the toolbar item `actionName` of `window` now.
    static QString whyNotToolBarItem(const QWidget* window, const QString& actionName);

    // A left click at the centre of the control `objectName` below `root` (or of `control`).
    bool click(QWidget* root, const QString& objectName);
    bool click(QWidget* control);
    // The item `actionName` of the menu bar of `window`: its menu's title clicked, then the item.
    bool chooseMenuItem(QWidget* window, const QString& actionName);
    // The item `actionName` of a context menu (the tray icon's): the menu pops up where the
    // pointer is, then the item is clicked.
    bool choosePopupMenuItem(QMenu* menu, const QString& actionName);
    // The button that shows the toolbar item `actionName` of `window`.
    bool pressToolBarItem(QWidget* window, const QString& actionName);
    // Focuses the field `objectName` below `root` (a line edit, or an editable combo box), selects
    // what it holds, erases it and types `text`.
    bool type(QWidget* root, const QString& objectName, const QString& text);
    // Presses a key (with modifiers) on the control.
    bool key(QWidget* control, int key, int modifiers = 0);
    // A click on the row `index` of an item view.
    bool clickItem(QAbstractItemView* view, const QModelIndex& index);
    // The pointer enters the control, and leaves it.
    bool hover(QWidget* control);
    bool leave(QWidget* control);
    // The window's title-bar close.
    bool close(QWidget* window);
    // A click on the tray icon (the platform's own, which has no widget to press).
    bool clickTrayIcon(TrayIcon* tray);

    QString error() const { return error_; }

  private:
    // whyNot(), naming the control by `label` when it is not empty.
    static QString whyNotLabelled(const QWidget* control, const QString& label);
    bool fail(const QString& why);
    bool check(const QWidget* control);

    Failure onFailure_;
    QString error_;
};

}  // namespace lumora::ui
