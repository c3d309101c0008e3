#pragma once
// The export toolbar item: a button that pops up the export menu (titled "_MENU_EXPORT_") for
// the current export kind as soon as it is pressed. Before the menu shows, each item is
// enabled or not by the validator; a chosen item goes to the handler (the window controller's
// validateMenuItem / menuItemClicked). For kind 0 (the search view) there is no menu and the
// button does nothing.
//
// Main thread only.
#include <QToolButton>
#include <functional>

class QAction;
class QMenu;

class LMMMExportButton : public QToolButton {
    Q_OBJECT
  public:
    static const QString& menuTitle();  // "_MENU_EXPORT_"
    // The item titles of a kind (1200, 1201, 1202); none for another kind.
    static QStringList itemTitles(qint64 kind);

    explicit LMMMExportButton(QWidget* parent = nullptr);

    void setValidator(std::function<bool(QAction*)> validator) {
        validator_ = std::move(validator);
    }
    void setHandler(std::function<void(QAction*)> handler) { handler_ = std::move(handler); }

    // Builds the menu for the kind (none for 0).
    void setMessageKind(qint64 kind);
    qint64 messageKind() const { return kind_; }
    // The current menu; null for kind 0.
    QMenu* exportMenu() const { return menu_; }
    // Enables the items as the validator says (what happens just before the menu shows).
    void validate();

  private:
    qint64 kind_ = 0;
    QMenu* menu_ = nullptr;
    std::function<bool(QAction*)> validator_;
    std::function<void(QAction*)> handler_;
};
