/*
 * Runs the message management window, switching it between the SMS, package, system and search
 * views. The window is built on the first call of window(), which also creates the table delegate
 * and the search manager; toolbar actions and notifications then come in here and are passed on to
 * them or to the file manager. The current view index decides which message kind is exported,
 * while the checked toolbar item decides what is deleted. Closing detaches the notifications, and
 * release() destroys the controller once no Busy guard is alive.
 */
#include "LMMessageManagement/LMMMWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include "LMMessageManagement/LMMMExportButton.h"
#include "LMMessageManagement/LMMMFileManager.h"
#include "LMMessageManagement/LMMMMessageReader.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMSearchManager.h"
#include "LMMessageManagement/LMMMTableDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/Windows.h"
#include "platform/ui/art/Art.h"
#include "ui_LMMMView.h"

using lumora::Notification;

namespace {

// One instance for the whole process, created on first use: sizes measured by one controller are
// what layout() returns to every other.
LMMMWindowController::Layout& sharedLayout() {
    static LMMMWindowController::Layout layout;
    return layout;
}

// The identifier doubles as the object name by which toolbarItem() finds the action, so renaming
// an action in the form means changing it here too.
struct ToolbarItem {
    const char* identifier;
    const char* image;
};
// In toolbar order.
constexpr ToolbarItem kToolbarItems[] = {
    {"importFile", "MMImport.png"},    {"exportFile", "MMExport.png"},
    {"deleteRecord", "MMDelete.png"},  {"refreshTable", "MMRefresh.png"},
    {"searchForm", "MMSearch.png"},    {"forSMS", "MMSms.png"},
    {"forSysMessage", "MMSystem.png"}, {"serviceInfo", "MMPackage.png"},
};

}  // namespace

// The signal goes out before the base class handles the event, so directly connected slots still
// find the window open with its views in place.
void LMMMWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

// ---- Busy ----

LMMMWindowController::Busy::Busy(LMMMWindowController* controller) : controller_(controller) {
    // Guards nest by counting, and a null controller makes the guard do nothing.
    if (controller_)
        ++controller_->busy_;
}

LMMMWindowController::Busy::~Busy() {
    if (!controller_)
        return;
    // Only the last guard to end carries out a postponed release. With two guards alive and
    // release() called, the count goes 2 to 1 and nothing happens, then 1 to 0 and the deletion is
    // scheduled. deleteLater() rather than delete, because the guard is usually a local of a
    // controller method that has yet to return.
    if (--controller_->busy_ == 0 && controller_->releasePending_)
        controller_->deleteLater();
}

// ---- controller ----

const LMMMWindowController::Layout& LMMMWindowController::layout() {
    return sharedLayout();
}

LMMMWindowController::LMMMWindowController(std::shared_ptr<const LMMMContext> context,
                                           QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    fileManager_ = new LMMMFileManager(context_, this);
    lumora::NotificationCenter& c = context_->notificationCenter();
    // Registers a member function under this controller as observer, so that a single
    // removeObserver(this) drops all of them. The lambda holds a bare this, hence that call must
    // come before the object is gone.
    auto observe = [&](const char* name, void (LMMMWindowController::*fn)(const Notification&)) {
        c.addObserver(this, QString::fromLatin1(name), {},
                      [this, fn](const Notification& n) { (this->*fn)(n); });
    };
    observe(lmmm::kCloseMessageReader, &LMMMWindowController::closeMessageReader);
    observe(lmmm::kShowAlert, &LMMMWindowController::showAlert);
    observe(lmmm::kShowMessageReader, &LMMMWindowController::showMessageReader);
    // Both search notifications share one handler, which tells them apart by name.
    observe(lmmm::kShowSearchResult, &LMMMWindowController::showSearchView);
    observe(lmmm::kShowSearchView, &LMMMWindowController::showSearchView);
}

LMMMWindowController::~LMMMWindowController() {
    context_->notificationCenter().removeObserver(this);
    // The window first: its views hold the companions' models. The companions stop
    // observing as they go.
    delete window_;
    // These are also children of the controller, but QObject would delete them only after the
    // members, context_ included, are gone. Deleting them here takes them off the child list, so
    // they are not deleted twice.
    delete tableDelegate_;
    delete searchManager_;
    delete messageReader_;
}

// The way to dispose of a controller: a direct delete could pull it away from under a method still
// waiting inside a post.
void LMMMWindowController::release() {
    if (busy_ > 0)
        releasePending_ = true;
    else
        deleteLater();
}

// Builds the window once. window_ has to be set before awakeFromNib(), because toolbarItem() finds
// nothing without it, and setupUi() has to come first because it fills the widget pointers used
// there. ui_ holds only those pointers; the widgets belong to the window.
LMMMWindow* LMMMWindowController::window() {
    if (!window_) {
        window_ = new LMMMWindow;
        ui_ = std::make_unique<Ui::LMMMView>();
        ui_->setupUi(window_);
        awakeFromNib();
        windowDidLoad();
    }
    return window_;
}

void LMMMWindowController::showWindow() {
    LMMMWindow* w = window();
    // Read before recordLayout() sets the flag. Measuring and centring happen on the first show
    // only, and centring comes second because recordLayout() may change the height.
    const bool first = !laidOut_;
    w->show();
    if (first) {
        recordLayout();
        lumora::ui::centerWindow(w);
    }
    w->raise();
    w->activateWindow();
}

void LMMMWindowController::recordLayout() {
    // Qt lays a window out when it is first shown: the toolbar's share of the window and the
    // basic view's frames are taken then, with the basic view as content.
    laidOut_ = true;
    Layout& l = sharedLayout();
    // When another view is already the content, its sizes would be wrong for the basic view, so
    // the estimates from awakeFromNib() stay. The flag is set by then, and no later show measures
    // again.
    if (contentView() != ui_->basicView)
        return;
    // Delivers the pending layout requests at once; otherwise the heights read below could date
    // from before the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Everything in the window's height that is not the basic view counts as toolbar: a window of
    // 600 with a basic view of 540 gives 60. A result of zero or less, or a hidden toolbar, keeps
    // the earlier value.
    const int toolbar = window_->height() - ui_->basicView->height();
    if (toolbar > 0 && !ui_->mmToolBar->isHidden())
        l.toolbarHeight = toolbar;
    l.basicViewFrame = ui_->basicView->geometry();
    l.treeViewFrame = ui_->treeView->geometry();
    l.resultViewFrame = ui_->resultView->geometry();
    // basicViewHeight is still the form's own height taken in awakeFromNib(), so a designed 500
    // plus a measured 60 makes the window 560 high, whatever height it was first shown with.
    window_->resize(window_->width(), l.basicViewHeight + l.toolbarHeight);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QToolBar* LMMMWindowController::toolBar() const {
    return ui_ ? ui_->mmToolBar : nullptr;
}

QWidget* LMMMWindowController::basicView() const {
    return ui_ ? ui_->basicView : nullptr;
}

QWidget* LMMMWindowController::searchView() const {
    return ui_ ? ui_->searchView : nullptr;
}

QWidget* LMMMWindowController::searchResultView() const {
    return ui_ ? ui_->searchResultView : nullptr;
}

QWidget* LMMMWindowController::contentView() const {
    return window_ ? window_->centralWidget() : nullptr;
}

QAction* LMMMWindowController::toolbarItem(const QString& identifier) const {
    if (!window_)
        return nullptr;
    // The export item is not in the form but made by insertWidget(), so it is answered from its
    // field.
    if (identifier == u"exportFile")
        return exportItem_;
    return window_->findChild<QAction*>(identifier);
}

QStringList LMMMWindowController::toolbarAllowedItemIdentifiers() {
    QStringList ids;
    for (const ToolbarItem& item : kToolbarItems)
        ids << QString::fromLatin1(item.identifier);
    return ids;
}

// Returns the object name of the one checked view item, or an empty string before the toolbar is
// set up or when nothing is checked.
QString LMMMWindowController::selectedItemIdentifier() const {
    if (!viewItems_)
        return {};
    QAction* checked = viewItems_->checkedAction();
    return checked ? checked->objectName() : QString();
}

// setChecked() does not emit triggered, to which the view actions are connected. That lets
// switchViewWithIndex() mark its item without starting another switch.
void LMMMWindowController::selectToolbarItem(const QString& identifier) {
    if (QAction* a = toolbarItem(identifier))
        a->setChecked(true);
}

void LMMMWindowController::awakeFromNib() {
    Ui::LMMMView& ui = *ui_;
    // The views not shown wait on a hidden shelf; the basic view is the first content.
    viewShelf_ = ui.viewShelf;
    Layout& l = sharedLayout();
    // Read while the views still have their designed size; once a view is the window's content,
    // the window's layout sets its height.
    l.basicViewHeight = ui.basicView->height();
    l.searchViewHeight = ui.searchView->height();
    // Takes the form's central widget out without deleting it; setCentralWidget() alone would
    // schedule the previous one for deletion.
    window_->takeCentralWidget();
    viewShelf_->setParent(window_);
    viewShelf_->hide();
    window_->setCentralWidget(ui.basicView);

    // The export item is a button that pops up its menu.
    exportButton_ = new LMMMExportButton(ui.mmToolBar);
    exportButton_->setObjectName(QStringLiteral("exportFile"));
    exportButton_->setText(QStringLiteral("导出"));
    exportButton_->setToolButtonStyle(ui.mmToolBar->toolButtonStyle());
    exportButton_->setIconSize(ui.mmToolBar->iconSize());
    exportButton_->setAutoRaise(true);
    // Inserting before deleteRecord puts export at its place in kToolbarItems. The toolbar owns
    // the button from here on, and the returned action stands for it.
    exportItem_ = ui.mmToolBar->insertWidget(ui.deleteRecord, exportButton_);
    exportItem_->setObjectName(QStringLiteral("exportFile"));
    exportItem_->setText(QStringLiteral("导出"));
    exportButton_->setValidator([this](QAction* a) { return validateMenuItem(a); });
    exportButton_->setHandler([this](QAction* a) { menuItemClicked(a); });
    connect(exportButton_, &QToolButton::clicked, this, [this] { exportUserFile(); });

    for (const ToolbarItem& item : kToolbarItems) {
        const QImage image = lumora::ui::art::image(QString::fromLatin1(item.image));
        const QIcon icon(QPixmap::fromImage(image));
        // The export icon goes on the button, since a widget action shows its widget and not its
        // own icon.
        if (QString::fromLatin1(item.identifier) == u"exportFile")
            exportButton_->setIcon(icon);
        else if (QAction* a = toolbarItem(QString::fromLatin1(item.identifier)))
            a->setIcon(icon);
    }

    // Exclusive, so checking one view item unchecks the others; selectedItemIdentifier() relies on
    // there being a single answer.
    viewItems_ = new QActionGroup(window_);
    viewItems_->setExclusive(true);
    for (QAction* a : {ui.forSMS, ui.serviceInfo, ui.forSysMessage, ui.searchForm})
        viewItems_->addAction(a);

    connect(ui.forSMS, &QAction::triggered, this, [this] { resultOfSMS(); });
    connect(ui.serviceInfo, &QAction::triggered, this, [this] { resultOfServiceInfo(); });
    connect(ui.forSysMessage, &QAction::triggered, this, [this] { resultOfSysMessage(); });
    connect(ui.searchForm, &QAction::triggered, this, [this] { searchRecordView(); });
    connect(ui.refreshTable, &QAction::triggered, this, [this] { refreshTableView(); });
    connect(ui.deleteRecord, &QAction::triggered, this, [this] { deleteRecordFromTable(); });
    connect(ui.importFile, &QAction::triggered, this, [this] { importUserFile(); });
    connect(window_, &LMMMWindow::closing, this, [this] { windowWillClose(); });

    tableDelegate_ = new LMMMTableDelegate(
        context_, {ui.messageIndexTable, ui.resultTable, ui.progressIndicator, ui.deleteMessageBn},
        this);
    connect(ui.deleteMessageBn, &QPushButton::clicked, this, [this] { deleteRecordFromTable(); });
    searchManager_ = new LMMMSearchManager(
        context_, {ui.messageSource, ui.messageDateMark, ui.keyworkReader, ui.searchResultTable},
        this);
    connect(ui.beginSearch, &QPushButton::clicked, searchManager_,
            [this] { searchManager_->beginSearch(); });
    connect(ui.backToSearchView, &QPushButton::clicked, searchManager_,
            [this] { searchManager_->backToSearchView(); });

    // Until the window is laid out the toolbar's share is what it asks for.
    l.toolbarHeight = ui.mmToolBar->sizeHint().height();
    // Gives the window a usable height before its first show; recordLayout() later replaces the
    // size hint with the measured share.
    window_->resize(window_->width(), l.basicViewHeight + l.toolbarHeight);

    // Only marks the item, as no triggered signal follows. The file manager is therefore given the
    // view index by hand, and the export button takes the kind the file manager derived from it.
    selectToolbarItem(QStringLiteral("forSMS"));
    fileManager_->setMessageType(currentViewIndex_);
    exportButton_->setMessageKind(fileManager_->messageType());
}

void LMMMWindowController::windowDidLoad() {
    tableDelegate_->selectFirstRowIfNone();
}

// Makes view the window's content and sets the window's height to fit; height is the view's share
// alone, without the toolbar. Does nothing without a window or a view.
void LMMMWindowController::setSubView(QWidget* view, int height) {
    if (!window_ || !view)
        return;
    const QRect before = window_->geometry();
    QWidget* old = window_->centralWidget();
    if (old != view) {
        if (old) {
            // The old view must be taken out and put on the shelf before the new one is set,
            // because setCentralWidget() would otherwise delete it and ui_ would keep a dangling
            // pointer.
            window_->takeCentralWidget();
            old->setParent(viewShelf_);
        }
        window_->setCentralWidget(view);
        view->show();
    }
    // isHidden() is false for a toolbar whose window has not been shown yet, so its height counts
    // before the first show as well. A height of 300 with a toolbar share of 60 gives 360, or 300
    // when the toolbar is hidden.
    const bool toolbarShown = ui_->mmToolBar && !ui_->mmToolBar->isHidden();
    const int h = height + (toolbarShown ? sharedLayout().toolbarHeight : 0);
    // Keeps position and width, so the window grows or shrinks at its lower edge.
    window_->setGeometry(before.x(), before.y(), before.width(), h);
}

void LMMMWindowController::hildTree(bool hidden) {
    if (!ui_)
        return;
    // The table's scroll view reaches over the outline's place while the outline is hidden
    // and gets its own frame back when it shows again (the basic view's layout does both).
    ui_->treeView->setHidden(hidden);
}

// Accepts indexes from kViewSms to kViewSearch and ignores others. The index and message type are
// stored even while the companions do not exist yet; the views are touched only once both are
// there.
void LMMMWindowController::switchViewWithIndex(qint64 viewIndex) {
    if (viewIndex < kViewSms || viewIndex > kViewSearch)
        return;
    currentViewIndex_ = viewIndex;
    fileManager_->setMessageType(viewIndex);
    if (exportButton_)
        exportButton_->setMessageKind(fileManager_->messageType());
    if (!tableDelegate_ || !searchManager_)
        return;
    const Layout& l = sharedLayout();
    switch (viewIndex) {
        case kViewSms:
            setSubView(ui_->basicView, l.basicViewHeight);
            selectToolbarItem(QStringLiteral("forSMS"));
            tableDelegate_->selectView(kViewSms);
            hildTree(false);
            // Passes the controller as the notification's object, whereas refreshTableView() posts
            // without one.
            context_->notificationCenter().post(QString::fromLatin1(lmmm::kRefreshTableView), this);
            break;
        case kViewPackage:
        case kViewSystem:
            setSubView(ui_->basicView, l.basicViewHeight);
            selectToolbarItem(viewIndex == kViewPackage ? QStringLiteral("serviceInfo")
                                                        : QStringLiteral("forSysMessage"));
            tableDelegate_->selectView(viewIndex);
            hildTree(true);
            break;
        // The outline is left as it was: it lies in the basic view, and each case that brings that
        // view back sets it again.
        case kViewSearch:
            selectToolbarItem(QStringLiteral("searchForm"));
            setSubView(ui_->searchView, l.searchViewHeight);
            tableDelegate_->selectView(kViewSearch);
            break;
    }
}

void LMMMWindowController::refreshTableView() {
    // Observers run inside the post and may spin a nested event loop; the guard keeps a release()
    // arriving meanwhile from destroying this object before the post returns.
    Busy busy(this);
    context_->notificationCenter().post(QString::fromLatin1(lmmm::kRefreshTableView));
}

// The checked toolbar item picks the target: the message table for SMS and package information,
// the search results for the search form. The button in the basic view leads here too.
void LMMMWindowController::deleteRecordFromTable() {
    if (!tableDelegate_)
        return;
    Busy busy(this);
    const QString item = selectedItemIdentifier();
    if (item == u"forSMS" || item == u"serviceInfo") {
        const std::vector<int> rows = tableDelegate_->selectedRows();
        // Without a selection neither the deletion nor the notification takes place. With one,
        // kDeleteMessage follows whatever became of the deletion, as deleteMessage() returns no
        // result.
        if (rows.empty())
            return;
        tableDelegate_->deleteMessage(rows);
        context_->notificationCenter().post(QString::fromLatin1(lmmm::kDeleteMessage));
    } else if (item == u"searchForm") {
        const std::vector<int> rows = searchManager_->selectedRows();
        if (!rows.empty())
            searchManager_->deleteMessage(rows);
    }
    // System messages are not deleted here.
}

void LMMMWindowController::importUserFile() {
    if (!tableDelegate_)
        return;
    fileManager_->importMessagesOfCurrentUser(tableDelegate_->currentUser(), window_);
}

// Decides whether an export menu entry is enabled. Entries are known by their position in the
// menu, so reordering them means changing this method and menuItemClicked() together. Without a
// user, or in the search view, all are disabled.
bool LMMMWindowController::validateMenuItem(QAction* item) {
    auto* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
    if (!menu || menu->title() != LMMMExportButton::menuTitle() || !tableDelegate_)
        return false;
    if (tableDelegate_->currentUser().isEmpty() || currentViewIndex_ == kViewSearch)
        return false;
    switch (menu->actions().indexOf(item)) {
        // The first entry asks for the whole account's messages in the SMS view and for the listed
        // ones elsewhere, matching what menuItemClicked() exports. An action not in the menu has
        // index -1 and ends in the default.
        case 0:
            return currentViewIndex_ == kViewSms
                       ? !tableDelegate_->allMessagesOfCurrentUser().empty()
                       : !tableDelegate_->currentMessages().empty();
        case 1:
            return !tableDelegate_->selectedRows().empty();
        case 2:
            return tableDelegate_->currentSelectedItem() != nullptr;
        default:
            return false;
    }
}

void LMMMWindowController::menuItemClicked(QAction* item) {
    auto* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
    if (!menu || menu->title() != LMMMExportButton::menuTitle() || !tableDelegate_)
        return;
    const int index = static_cast<int>(menu->actions().indexOf(item));
    LMMMTableDelegate& table = *tableDelegate_;
    // More selected rows than records means that some rows have no record behind them, and the
    // result is empty: one selected row with a record count of 0 gives 1 > 0.
    auto selectedRecords = [&] {
        const std::vector<int> rows = table.selectedRows();
        if (static_cast<int>(rows.size()) > table.tableModel().recordCount())
            return LMMMFileManager::RecordList{};
        return table.tableModel().recordsBehind(rows);
    };
    LMMMFileManager::RecordList list;
    // In the SMS view index 0 exports the whole account, 1 the selected rows and 2 the current
    // listing. In the package and system views the current listing is index 0 and there is no
    // index 2.
    if (currentViewIndex_ == kViewSms) {
        if (index == 0)
            list = table.allMessagesOfCurrentUser();
        else if (index == 1)
            list = selectedRecords();
        else if (index == 2)
            list = table.currentMessages();
        else
            return;
    } else if (currentViewIndex_ == kViewPackage || currentViewIndex_ == kViewSystem) {
        if (index == 0)
            list = table.currentMessages();
        else if (index == 1)
            list = selectedRecords();
        else
            return;
    } else {
        return;
    }
    fileManager_->exportMessages(list, table.currentUser(), window_);
}

void LMMMWindowController::selectContactPerson(const QString& number) {
    if (tableDelegate_)
        tableDelegate_->selectContactPerson(number);
}

// ---- notifications ----

void LMMMWindowController::showAlert(const Notification& n) {
    // The pointer is cast without a type check, so whoever posts kShowAlert must pass a
    // lumora::ui::Alert that lives at least until the post returns.
    const auto* alert =
        n.object.isPointer() ? static_cast<const lumora::ui::Alert*>(n.object.pointer()) : nullptr;
    if (!alert || !window_ || closed_)
        return;
    lumora::ui::Prompter::current().beginSheet(window_, *alert, [](int) {});
}

void LMMMWindowController::showMessageReader(const Notification& n) {
    const auto* row =
        n.object.isPointer() ? static_cast<const LMMMMessageModel*>(n.object.pointer()) : nullptr;
    if (!row || !window_ || closed_)
        return;
    // One reader serves the window: while its sheet is open, a further message replaces the
    // content instead of opening a second sheet.
    if (!messageReader_) {
        messageReader_ = new LMMMMessageReader(context_->notificationCenter(), this);
        messageReader_->showSheet(window_);
    }
    messageReader_->setMessage(*row);
}

void LMMMWindowController::closeMessageReader(const Notification&) {
    if (!messageReader_)
        return;
    // Also reached from the reader's own sheet end: it goes once that has returned.
    messageReader_->deleteLater();
    // Cleared at once, so the next message gets a new reader even if the old one still awaits
    // deletion.
    messageReader_ = nullptr;
}

void LMMMWindowController::showSearchView(const Notification& n) {
    if (!window_ || closed_)
        return;
    // kShowSearchView is a full view switch. The result notification only swaps the content,
    // leaving view index and toolbar item alone, and uses the result view's own current height
    // because Layout is not consulted for it.
    if (n.name == QLatin1String(lmmm::kShowSearchView))
        switchViewWithIndex(kViewSearch);
    else
        setSubView(ui_->searchResultView, ui_->searchResultView->height());
}

void LMMMWindowController::windowWillClose() {
    if (closed_)
        return;
    // Set first, so that a second closing does nothing and the handlers called during the steps
    // below return early. It is not reset here.
    closed_ = true;
    if (messageReader_) {
        messageReader_->closeMessageReaderWhenQuite();
        messageReader_->deleteLater();
        messageReader_ = nullptr;
    }
    // The table is emptied while the delegate still observes; then the delegate, the search
    // manager and the controller are detached. kCloseMainView comes last, so its receivers find
    // the window's side finished, and its object tells them which controller closed.
    tableDelegate_->resetTable();
    tableDelegate_->stopObserving();
    searchManager_->stopObserving();
    context_->notificationCenter().removeObserver(this);
    context_->notificationCenter().post(QString::fromLatin1(lmmm::kCloseMainView), this);
}
