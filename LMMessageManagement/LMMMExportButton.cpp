/*
 * Keeps a tool button's popup menu in step with the export kind. setMessageKind rebuilds the menu
 * from itemTitles, and the validator and handler are looked up when the menu opens or an item is
 * chosen, so they may be set before or after the menu is built.
 */
#include "LMMessageManagement/LMMMExportButton.h"

#include <QAction>
#include <QMenu>

const QString& LMMMExportButton::menuTitle() {
    static const QString t = QStringLiteral("_MENU_EXPORT_");
    return t;
}

QStringList LMMMExportButton::itemTitles(qint64 kind) {
    switch (kind) {
        case 1200:
            return {QStringLiteral("导出全部短信"), QStringLiteral("导出选中的短信"),
                    QStringLiteral("导出联系人短信")};
        case 1202:
            return {QStringLiteral("导出全部套餐消息"), QStringLiteral("导出选中的套餐消息")};
        case 1201:
            return {QStringLiteral("导出全部系统消息"), QStringLiteral("导出选中的系统消息")};
        default:
            return {};
    }
}

LMMMExportButton::LMMMExportButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
}

void LMMMExportButton::setMessageKind(qint64 kind) {
    // Nothing to do when the kind is unchanged and a menu exists exactly if the kind has items. A
    // first call with 0 ends here, as the button starts with kind 0 and no menu.
    if (kind == kind_ && (menu_ != nullptr) == !itemTitles(kind).isEmpty())
        return;
    kind_ = kind;
    // The button lets go of the old menu before it is deleted.
    setMenu(nullptr);
    if (menu_) {
        // Deferred, so that a switch made from one of the menu's own signals does not destroy it
        // while it is still emitting.
        menu_->deleteLater();
        menu_ = nullptr;
    }
    const QStringList titles = itemTitles(kind);
    if (titles.isEmpty())
        return;
    menu_ = new QMenu(menuTitle(), this);
    menu_->setObjectName(menuTitle());
    for (const QString& t : titles) {
        QAction* a = menu_->addAction(t);
        connect(a, &QAction::triggered, this, [this, a] {
            if (handler_)
                handler_(a);
        });
    }
    connect(menu_, &QMenu::aboutToShow, this, [this] { validate(); });
    setMenu(menu_);
}

void LMMMExportButton::validate() {
    if (!menu_)
        return;
    // Without a validator every item is disabled.
    for (QAction* a : menu_->actions())
        a->setEnabled(validator_ ? validator_(a) : false);
}
