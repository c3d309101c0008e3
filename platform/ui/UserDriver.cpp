#include "platform/ui/UserDriver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QToolBar>

#include "platform/ui/TrayIcon.h"

namespace lumora::ui {

namespace {

QString nameOf(const QWidget* w) {
    if (!w)
        return QStringLiteral("(none)");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// "btn3G" in LMConnectView of LumoraMainWindow: the control, the nearest named widget it is
// part of, and its window.
QString describe(const QWidget* control, const QString& label = {}) {
    const QWidget* window = control->window();
    const QString what = label.isEmpty() ? nameOf(control) : label;
    if (window == control)
        return QStringLiteral("the window \"%1\"").arg(what);
    const QWidget* part = control->parentWidget();
    while (part && part != window && part->objectName().isEmpty())
        part = part->parentWidget();
    if (part && part != window)
        return QStringLiteral("\"%1\" in %2 of %3").arg(what, nameOf(part), nameOf(window));
    return QStringLiteral("\"%1\" in %2").arg(what, nameOf(window));
}

// Whether `window` stands above `blocker` in the window stack that modality blocks: the modal
// window itself, or a window opened from it.
bool opensFrom(const QWidget* window, const QWidget* blocker) {
    for (const QWidget* w = window; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == blocker)
            return true;
    return false;
}

// The modal window in front of `window`, if any.
const QWidget* blockedBy(const QWidget* window) {
    const QWidget* modal = QApplication::activeModalWidget();
    if (!modal || opensFrom(window, modal))
        return nullptr;
    if (modal->windowModality() == Qt::WindowModal) {
        // A sheet blocks only the window it belongs to (and the windows above that one).
        const QWidget* owner = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
        return owner && opensFrom(window, owner) ? modal : nullptr;
    }
    return modal;
}

QPoint pressPoint(const QWidget* control) {
    // A check box or radio button takes clicks on its indicator and label only, which a wide
    // layout cell leaves at its left.
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control)) {
        const int indicator =
            control->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control);
        return QPoint(qMax(1, indicator / 2 + 1), control->height() / 2);
    }
    return control->rect().center();
}

QAction* actionOf(const QWidget* window, const QString& name) {
    return window ? window->findChild<QAction*>(name) : nullptr;
}

struct MenuPath {
    QMenuBar* bar = nullptr;
    QAction* title = nullptr;
    QMenu* menu = nullptr;
    QAction* item = nullptr;
    QString why;
};

MenuPath menuPath(const QWidget* window, const QString& actionName) {
    MenuPath p;
    if (!window) {
        p.why = QStringLiteral("no window for the menu item \"%1\"").arg(actionName);
        return p;
    }
    p.item = actionOf(window, actionName);
    if (!p.item) {
        p.why = QStringLiteral("no menu item \"%1\" in %2").arg(actionName, nameOf(window));
        return p;
    }
    p.bar = window->findChild<QMenuBar*>();
    if (p.bar) {
        for (QAction* t : p.bar->actions()) {
            if (t->menu() && t->menu()->actions().contains(p.item)) {
                p.title = t;
                p.menu = t->menu();
                break;
            }
        }
    }
    if (!p.menu) {
        p.why = QStringLiteral("the item \"%1\" is in no menu of the menu bar of %2")
                    .arg(actionName, nameOf(window));
        return p;
    }
    if (const QString w = UserDriver::whyNot(p.bar); !w.isEmpty())
        p.why = QStringLiteral("the menu bar: %1").arg(w);
    else if (!p.title->isVisible() || !p.title->isEnabled())
        p.why =
            QStringLiteral("the menu \"%1\" of %2 is %3")
                .arg(p.title->text(), nameOf(window),
                     p.title->isVisible() ? QStringLiteral("disabled") : QStringLiteral("hidden"));
    else if (!p.item->isVisible())
        p.why =
            QStringLiteral("the menu item \"%1\" (%2) is hidden").arg(actionName, p.item->text());
    else if (!p.item->isEnabled())
        p.why =
            QStringLiteral("the menu item \"%1\" (%2) is disabled").arg(actionName, p.item->text());
    return p;
}

QWidget* toolButtonOf(const QWidget* window, const QString& actionName, QString& why) {
    QAction* a = actionOf(window, actionName);
    if (!a) {
        why = QStringLiteral("no toolbar item \"%1\" in %2").arg(actionName, nameOf(window));
        return nullptr;
    }
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        if (!bar->actions().contains(a))
            continue;
        if (QWidget* button = bar->widgetForAction(a))
            return button;
    }
    why = QStringLiteral("the item \"%1\" is on no toolbar of %2").arg(actionName, nameOf(window));
    return nullptr;
}

}  // namespace

UserDriver::UserDriver(Failure onFailure) : onFailure_(std::move(onFailure)) {}

QWidget* UserDriver::window(const QString& objectName) {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            found = w;
    return found;
}

QList<QWidget*> UserDriver::closableWindows(const QWidget* except) {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The window's type, not its flags: Qt::Popup and Qt::ToolTip hold Qt::Window's bit.
        const Qt::WindowType type = w->windowType();
        if (w != except && w->isVisible() && !w->isModal() && type != Qt::Popup &&
            type != Qt::ToolTip && !qobject_cast<QMenu*>(w))
            out << w;
    }
    return out;
}

QString UserDriver::whyNot(const QWidget* control) {
    return whyNotLabelled(control, {});
}

QString UserDriver::whyNotLabelled(const QWidget* control, const QString& label) {
    if (!control)
        return QStringLiteral("no such control");
    auto describe = [&label](const QWidget* c) { return ::lumora::ui::describe(c, label); };
    const QWidget* window = control->window();
    if (!window->isVisible())
        return QStringLiteral("%1: its window is not shown").arg(describe(control));
    if (window->isMinimized())
        return QStringLiteral("%1: its window is minimised").arg(describe(control));
    if (!control->isVisible())
        return QStringLiteral("%1 is hidden").arg(describe(control));
    if (!control->isEnabled())
        return QStringLiteral("%1 is disabled").arg(describe(control));
    // The open popup takes the input before any modal window, also one without a parent (a
    // completer's list opened from a field of the modal window).
    const QWidget* popup = QApplication::activePopupWidget();
    if (const QWidget* modal = popup == window ? nullptr : blockedBy(window))
        return QStringLiteral("%1 is behind the modal window \"%2\"")
            .arg(describe(control), nameOf(modal));
    if (popup && popup != window)
        return QStringLiteral("%1 is behind the open popup \"%2\"")
            .arg(describe(control), nameOf(popup));
    return {};
}

QString UserDriver::whyNotMenuItem(const QWidget* window, const QString& actionName) {
    return menuPath(window, actionName).why;
}

QString UserDriver::whyNotToolBarItem(const QWidget* window, const QString& actionName) {
    QString why;
    const QWidget* button = toolButtonOf(window, actionName, why);
    return button ? whyNotLabelled(button, QStringLiteral("toolbar item %1").arg(actionName)) : why;
}

bool UserDriver::fail(const QString& why) {
    error_ = why;
    if (onFailure_)
        onFailure_(why);
    return false;
}

bool UserDriver::check(const QWidget* control) {
    if (const QString why = whyNot(control); !why.isEmpty())
        return fail(why);
    error_.clear();
    return true;
}

bool UserDriver::click(QWidget* root, const QString& objectName) {
    QWidget* control = root ? root->findChild<QWidget*>(objectName) : nullptr;
    if (!control)
        return fail(QStringLiteral("no control \"%1\" in %2").arg(objectName, nameOf(root)));
    return click(control);
}

bool UserDriver::click(QWidget* control) {
    if (!check(control))
        return false;
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, pressPoint(control));
    return true;
}

bool UserDriver::chooseMenuItem(QWidget* window, const QString& actionName) {
    const MenuPath p = menuPath(window, actionName);
    if (!p.why.isEmpty())
        return fail(p.why);
    QTest::mouseClick(p.bar, Qt::LeftButton, Qt::NoModifier,
                      p.bar->actionGeometry(p.title).center());
    QCoreApplication::processEvents();
    if (!p.menu->isVisible())
        return fail(QStringLiteral("the menu \"%1\" did not open").arg(p.title->text()));
    const QRect at = p.menu->actionGeometry(p.item);
    QTest::mouseClick(p.menu, Qt::LeftButton, Qt::NoModifier, at.center());
    if (p.menu->isVisible()) {
        p.menu->hide();
        return fail(QStringLiteral("the menu item \"%1\" (%2) did not take the click")
                        .arg(actionName, p.item->text()));
    }
    error_.clear();
    return true;
}

bool UserDriver::choosePopupMenuItem(QMenu* menu, const QString& actionName) {
    if (!menu)
        return fail(QStringLiteral("no menu for the item \"%1\"").arg(actionName));
    QAction* item = menu->findChild<QAction*>(actionName);
    if (!item || !menu->actions().contains(item))
        return fail(QStringLiteral("no item \"%1\" in the menu %2").arg(actionName, nameOf(menu)));
    if (!item->isVisible() || !item->isEnabled())
        return fail(
            QStringLiteral("the item \"%1\" (%2) of the menu %3 is %4")
                .arg(actionName, item->text(), nameOf(menu),
                     item->isVisible() ? QStringLiteral("disabled") : QStringLiteral("hidden")));
    if (const QWidget* modal = QApplication::activeModalWidget())
        return fail(QStringLiteral("the menu %1 is behind the modal window \"%2\"")
                        .arg(nameOf(menu), nameOf(modal)));
    menu->popup(QCursor::pos());
    QCoreApplication::processEvents();
    if (!menu->isVisible())
        return fail(QStringLiteral("the menu %1 did not open").arg(nameOf(menu)));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    if (menu->isVisible()) {
        menu->hide();
        return fail(QStringLiteral("the item \"%1\" (%2) did not take the click")
                        .arg(actionName, item->text()));
    }
    error_.clear();
    return true;
}

bool UserDriver::pressToolBarItem(QWidget* window, const QString& actionName) {
    QString why;
    QWidget* button = toolButtonOf(window, actionName, why);
    if (!button)
        return fail(why);
    if (const QString no = whyNotToolBarItem(window, actionName); !no.isEmpty())
        return fail(no);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, pressPoint(button));
    error_.clear();
    return true;
}

bool UserDriver::type(QWidget* root, const QString& objectName, const QString& text) {
    QWidget* found = root ? root->findChild<QWidget*>(objectName) : nullptr;
    QWidget* field = found;
    if (auto* box = qobject_cast<QComboBox*>(found))
        field = box->isEditable() ? box->lineEdit() : nullptr;
    if (!qobject_cast<QLineEdit*>(field))
        return fail(
            QStringLiteral("no field \"%1\" to type into in %2").arg(objectName, nameOf(root)));
    if (!check(field))
        return false;
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    for (const QChar c : text) {
        // QTest maps printable ASCII to its keys; other characters come as text, as an input
        // method delivers them.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    return true;
}

bool UserDriver::key(QWidget* control, int k, int modifiers) {
    if (!check(control))
        return false;
    QTest::keyClick(control, static_cast<Qt::Key>(k), Qt::KeyboardModifiers(modifiers));
    return true;
}

bool UserDriver::clickItem(QAbstractItemView* view, const QModelIndex& index) {
    if (!check(view))
        return false;
    if (!index.isValid() || index.model() != view->model())
        return fail(QStringLiteral("%1 has no such row").arg(describe(view)));
    view->scrollTo(index);
    const QRect r = view->visualRect(index);
    if (r.isEmpty())
        return fail(QStringLiteral("the row of %1 is not shown").arg(describe(view)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    return true;
}

bool UserDriver::hover(QWidget* control) {
    if (!check(control))
        return false;
    const QPointF at = control->rect().center();
    QEnterEvent enter(at, control->mapTo(control->window(), at), control->mapToGlobal(at));
    QCoreApplication::sendEvent(control, &enter);
    return true;
}

bool UserDriver::leave(QWidget* control) {
    if (!control)
        return fail(QStringLiteral("no control to leave"));
    QEvent out(QEvent::Leave);
    QCoreApplication::sendEvent(control, &out);
    return true;
}

bool UserDriver::close(QWidget* window) {
    if (!window)
        return fail(QStringLiteral("no window to close"));
    if (!window->isVisible())
        return fail(QStringLiteral("%1 is not shown").arg(describe(window)));
    if (const QWidget* modal = blockedBy(window))
        return fail(QStringLiteral("%1 is behind the modal window \"%2\"")
                        .arg(describe(window), nameOf(modal)));
    error_.clear();
    window->close();
    return true;
}

bool UserDriver::clickTrayIcon(TrayIcon* tray) {
    if (!tray)
        return fail(QStringLiteral("no tray icon"));
    error_.clear();
    Q_EMIT tray->clicked();
    return true;
}

}  // namespace lumora::ui
