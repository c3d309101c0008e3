/*
 * Turns a file request into a Qt file dialog or a scripted answer, and the outcome into an
 * optional choice. The chooser in force is a process-wide pointer that falls back to a shared Qt
 * instance when nothing is installed. A blocking request runs a modal session and reads the dialog
 * before destroying it. A window-bound request goes through the sheet queue: the show step stores
 * its outcome in a shared slot, which the end step hands to the caller later. Entry points that
 * show or answer a request assert the main thread.
 */
#include "platform/ui/FileChooser.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <memory>

#include "platform/ui/Prompter.h"

namespace lumora::ui {

namespace {

FileChooser* g_installedChooser = nullptr;

QtFileChooser& qtChooser() {
    static QtFileChooser c;
    return c;
}

// A description "Text" with suffixes {"txt", "md"} gives "Text (*.txt *.md)". choiceOf() later
// finds the selected filter by comparing this same text.
QString filterText(const FileFilter& f) {
    QStringList globs;
    for (const QString& s : f.suffixes)
        globs << QStringLiteral("*.") + s;
    return QStringLiteral("%1 (%2)").arg(f.description, globs.join(QLatin1Char(' ')));
}

// The dialog comes back unshown, and the caller settles its lifetime: choose() holds it in a
// unique_ptr, beginChoose() lets it delete itself on close.
QFileDialog* makeDialog(QWidget* parent, const FileRequest& r) {
    auto* d = new QFileDialog(parent, r.title);
    d->setObjectName(QStringLiteral("fileChooser"));
    d->setDirectory(r.directory.isEmpty() ? QDir::homePath() : r.directory);
    QStringList filters;
    for (const FileFilter& f : r.filters)
        filters << filterText(f);
    if (!filters.isEmpty()) {
        d->setNameFilters(filters);
        // An index outside the list falls back to the first filter: with two filters, 5 or -1
        // selects filter 0.
        d->selectNameFilter(filters.value(r.selectedFilter, filters.first()));
    }
    switch (r.mode) {
        case FileRequest::Mode::Save:
            d->setAcceptMode(QFileDialog::AcceptSave);
            d->setFileMode(QFileDialog::AnyFile);
            if (!r.suggestedName.isEmpty())
                d->selectFile(r.suggestedName);
            if (!r.nameLabel.isEmpty())
                d->setLabelText(QFileDialog::FileName, r.nameLabel);
            break;
        case FileRequest::Mode::OpenFile:
            d->setAcceptMode(QFileDialog::AcceptOpen);
            d->setFileMode(QFileDialog::ExistingFile);
            break;
        case FileRequest::Mode::OpenFiles:
            d->setAcceptMode(QFileDialog::AcceptOpen);
            d->setFileMode(QFileDialog::ExistingFiles);
            break;
    }
    return d;
}

// Must run while the dialog still exists, with the same request that built it, because the filter
// index found here is used on the request's own list.
std::optional<FileChoice> choiceOf(QFileDialog& d, const FileRequest& r) {
    FileChoice c;
    c.paths = d.selectedFiles();
    if (c.paths.isEmpty())
        return std::nullopt;
    const QStringList filters = d.nameFilters();
    c.selectedFilter =
        r.filters.isEmpty() ? -1 : static_cast<int>(filters.indexOf(d.selectedNameFilter()));
    // With suffixes {"txt", "text"}, "report" becomes "report.txt", while "report.v2" stays as
    // typed because "v2" already counts as a suffix.
    if (r.mode == FileRequest::Mode::Save && c.selectedFilter >= 0) {
        const QStringList& suffixes = r.filters[c.selectedFilter].suffixes;
        QFileInfo info(c.paths.first());
        if (!suffixes.isEmpty() && info.suffix().isEmpty())
            c.paths.first() += QLatin1Char('.') + suffixes.first();
    }
    for (QString& p : c.paths)
        p = QFileInfo(p).absoluteFilePath();
    return c;
}

}  // namespace

FileChooser::~FileChooser() = default;

FileChooser& FileChooser::current() {
    return g_installedChooser ? *g_installedChooser : qtChooser();
}

void FileChooser::install(FileChooser* chooser) {
    g_installedChooser = chooser;
}

// The old pointer is saved before the new one goes in, so nested scopes restore correctly when
// they end in reverse order.
ScopedFileChooser::ScopedFileChooser(FileChooser& c) : previous_(g_installedChooser) {
    FileChooser::install(&c);
}

ScopedFileChooser::~ScopedFileChooser() {
    FileChooser::install(previous_);
}

std::optional<FileChoice> QtFileChooser::choose(QWidget* parent, const FileRequest& request) {
    LUMORA_ASSERT_MAIN_THREAD();
    std::unique_ptr<QFileDialog> d(makeDialog(parent, request));
    // The session ends with the dialog's result when it hides itself.
    if (detail::runModalSession(d.get()) != QDialog::Accepted)
        return std::nullopt;
    return choiceOf(*d, request);
}

void QtFileChooser::beginChoose(QWidget* window, const FileRequest& request,
                                std::function<void(std::optional<FileChoice>)> didEnd) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window)
        return;
    // Shared by both callbacks: the dialog may be gone by the time the end handler runs, so the
    // choice is copied out here first. It stays empty on cancel.
    auto result = std::make_shared<std::optional<FileChoice>>();
    detail::queueSheet(
        window,
        [window, request, result](detail::SheetFinish finish) -> std::function<void()> {
            QPointer<QFileDialog> d = makeDialog(window, request);
            d->setWindowModality(Qt::WindowModal);
            d->setAttribute(Qt::WA_DeleteOnClose);
            // The slot is filled before finish() is called, since finish() is what schedules the
            // handler that reads it.
            QObject::connect(d, &QDialog::finished, d, [d, request, result, finish](int r) {
                if (r == QDialog::Accepted && d)
                    *result = choiceOf(*d, request);
                finish(r);
            });
            d->show();
            // Closing makes the dialog emit finished() and so call finish() again; the queue has
            // moved its token on by then and ignores it.
            return [d] {
                if (d)
                    d->close();
            };
        },
        [result, didEnd = std::move(didEnd)](int) {
            if (didEnd)
                didEnd(*result);
        });
}

ScriptedFileChooser::ScriptedFileChooser(Failure onFailure) : onFailure_(std::move(onFailure)) {}

void ScriptedFileChooser::answer(std::optional<FileChoice> choice) {
    answers_.push_back(std::move(choice));
}

// The request is recorded before the answer is looked up, so an unexpected one shows in the log
// too. A missing answer and a scripted cancel both return nullopt; failures() tells them apart.
std::optional<FileChoice> ScriptedFileChooser::take(const FileRequest& request) {
    const bool save = request.mode == FileRequest::Mode::Save;
    requests_ << QStringLiteral("%1: %2 [%3]")
                     .arg(save ? QStringLiteral("save") : QStringLiteral("open"), request.title,
                          request.suggestedName);
    details_ << request;
    if (answers_.empty()) {
        const QString reason = QStringLiteral("unexpected file panel \"%1\"").arg(request.title);
        failures_ << reason;
        if (onFailure_)
            onFailure_(reason);
        else
            qWarning().noquote() << "ScriptedFileChooser:" << reason;
        return std::nullopt;
    }
    std::optional<FileChoice> c;
    c.swap(answers_.front());
    answers_.pop_front();
    return c;
}

std::optional<FileChoice> ScriptedFileChooser::choose(QWidget*, const FileRequest& request) {
    LUMORA_ASSERT_MAIN_THREAD();
    return take(request);
}

void ScriptedFileChooser::beginChoose(QWidget* window, const FileRequest& request,
                                      std::function<void(std::optional<FileChoice>)> didEnd) {
    LUMORA_ASSERT_MAIN_THREAD();
    if (!window)
        return;
    auto result = std::make_shared<std::optional<FileChoice>>();
    detail::queueSheet(
        window,
        [this, window, request, result](detail::SheetFinish finish) -> std::function<void()> {
            *result = take(request);
            // finish() is posted because the queue is still inside this show callback, and
            // finishing would remove the item that owns it. The flag keeps a sheet dropped in
            // between from finishing.
            auto dropped = std::make_shared<bool>(false);
            runOnMain(window, [dropped, finish] {
                if (!*dropped)
                    finish(0);
            });
            return [dropped] { *dropped = true; };
        },
        [result, didEnd = std::move(didEnd)](int) {
            if (didEnd)
                didEnd(*result);
        });
}

}  // namespace lumora::ui
