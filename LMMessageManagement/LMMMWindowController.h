#pragma once
// The message manager window ("LMMMView"): a toolbar of eight items and four views, 10000 the
// SMS and data-card messages (outline and table), 10001 the package information and 10002 the
// system messages (table only), 10003 the search form (its results in a view of their own).
// The window is made when it is first shown; its companions (table, search, files) come
// with it.
//
// Geometry: a view switch keeps the window's top-left corner and width; its height becomes the
// view's recorded height plus the toolbar's while the toolbar is shown. The heights and the
// basic view's frames are recorded whenever a window is made, for all controllers.
//
// Lifetime: the entry object keeps the controller until its window closes, then releases it.
// A release while a request to the UIM side runs (which may spin a nested event loop inside
// the post) waits until that post has returned (Busy), so no companion is deleted under its
// own feet.
//
// Main thread only.
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

#include "LMMessageManagement/LMMMContext.h"
#include "platform/foundation/Notification.h"

class LMMMExportButton;
class LMMMFileManager;
class LMMMMessageReader;
class LMMMSearchManager;
class LMMMTableDelegate;
class QAction;
class QActionGroup;
class QToolBar;
class QTreeView;

namespace Ui {
class LMMMView;
}

// The manager's top-level window: tells its controller when it closes.
class LMMMWindow : public QMainWindow {
    Q_OBJECT
  public:
    using QMainWindow::QMainWindow;

  Q_SIGNALS:
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

class LMMMWindowController : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kViewSms = 10000;
    static constexpr qint64 kViewPackage = 10001;
    static constexpr qint64 kViewSystem = 10002;
    static constexpr qint64 kViewSearch = 10003;

    // Recorded when a window is made, shared by all controllers.
    struct Layout {
        int basicViewHeight = 0;
        int searchViewHeight = 0;
        int toolbarHeight = 0;
        QRect basicViewFrame;
        QRect treeViewFrame;    // the outline's scroll view
        QRect resultViewFrame;  // the table's scroll view
    };
    static const Layout& layout();

    // Keeps the controller from being deleted while it lives (see above).
    class Busy {
      public:
        explicit Busy(LMMMWindowController* controller);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        QPointer<LMMMWindowController> controller_;
    };

    explicit LMMMWindowController(std::shared_ptr<const LMMMContext> context,
                                  QObject* parent = nullptr);
    ~LMMMWindowController() override;

    // The window, made (with its companions) on the first call.
    LMMMWindow* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // Shows the window and brings it forward.
    void showWindow();
    // Deletes this controller (later, once no request of its window runs).
    void release();

    qint64 currentViewIndex() const { return currentViewIndex_; }
    // 10000-10003; any other number is ignored.
    void switchViewWithIndex(qint64 viewIndex);
    void switchViewByIndex(qint64 viewIndex) { switchViewWithIndex(viewIndex); }

    // ---- toolbar ----
    void resultOfSMS() { switchViewWithIndex(kViewSms); }
    void resultOfServiceInfo() { switchViewWithIndex(kViewPackage); }
    void resultOfSysMessage() { switchViewWithIndex(kViewSystem); }
    void searchRecordView() { switchViewWithIndex(kViewSearch); }
    void refreshTableView();
    void deleteRecordFromTable();
    void importUserFile();
    // The export item's own action: the menu does the work.
    void exportUserFile() {}
    // The eight items, in toolbar order.
    static QStringList toolbarAllowedItemIdentifiers();
    // The selected (checked) item's identifier; empty when none.
    QString selectedItemIdentifier() const;

    // ---- export menu ----
    bool validateMenuItem(QAction* item);
    void menuItemClicked(QAction* item);

    void selectContactPerson(const QString& number);

    // ---- parts (null before the window is made) ----
    LMMMTableDelegate* tableDelegate() const { return tableDelegate_; }
    LMMMSearchManager* searchManager() const { return searchManager_; }
    LMMMFileManager* fileManager() const { return fileManager_; }
    LMMMMessageReader* messageReader() const { return messageReader_; }
    LMMMExportButton* exportButton() const { return exportButton_; }
    QWidget* contentView() const;
    QWidget* basicView() const;
    QWidget* searchView() const;
    QWidget* searchResultView() const;
    QToolBar* toolBar() const;
    QAction* toolbarItem(const QString& identifier) const;

  private:
    void awakeFromNib();
    void recordLayout();
    void windowDidLoad();
    void setSubView(QWidget* view, int height);
    void hildTree(bool hidden);
    void selectToolbarItem(const QString& identifier);

    void showAlert(const lumora::Notification& n);
    void showMessageReader(const lumora::Notification& n);
    void closeMessageReader(const lumora::Notification& n);
    void showSearchView(const lumora::Notification& n);
    void windowWillClose();

    std::shared_ptr<const LMMMContext> context_;
    std::unique_ptr<Ui::LMMMView> ui_;
    LMMMWindow* window_ = nullptr;  // owned; deleted with the controller
    QWidget* viewShelf_ = nullptr;  // keeps the views not shown
    QActionGroup* viewItems_ = nullptr;
    LMMMExportButton* exportButton_ = nullptr;
    QAction* exportItem_ = nullptr;
    LMMMTableDelegate* tableDelegate_ = nullptr;
    LMMMSearchManager* searchManager_ = nullptr;
    LMMMFileManager* fileManager_ = nullptr;
    LMMMMessageReader* messageReader_ = nullptr;
    qint64 currentViewIndex_ = kViewSms;
    int busy_ = 0;
    bool releasePending_ = false;
    bool closed_ = false;
    bool laidOut_ = false;
};
