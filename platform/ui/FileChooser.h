#pragma once
// The seam for save and open panels. Code under test asks FileChooser::current(): the Qt
// file dialog in the client, a ScriptedFileChooser in tests.
//
// choose() is application-modal and returns the choice (nullopt on cancel); beginChoose() is a
// sheet on a window: `didEnd` runs later on the main thread (never inside the call), and not
// at all when the window closes first. Main thread only.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

class QWidget;

namespace lumora::ui {

struct FileFilter {
    QString description;   // "文本文件"
    QStringList suffixes;  // without the dot: {"txt"}
};

struct FileRequest {
    enum class Mode { Save, OpenFile, OpenFiles };
    Mode mode = Mode::Save;
    QString title;
    QString directory;      // where the panel starts; empty: the user's home
    QString suggestedName;  // save: the name field's text
    QString nameLabel;      // save: the name field's label ("导出:"); empty: the toolkit's
    QList<FileFilter> filters;
    int selectedFilter = 0;
};

struct FileChoice {
    QStringList paths;        // absolute; one unless the mode is OpenFiles
    int selectedFilter = -1;  // index into the request's filters, -1 when it had none
    QString path() const { return paths.value(0); }
};

class FileChooser {
  public:
    virtual ~FileChooser();
    // The installed chooser, or the process's Qt chooser.
    static FileChooser& current();
    // nullptr: the Qt chooser again. The caller keeps `chooser` alive until it is replaced.
    static void install(FileChooser* chooser);

    virtual std::optional<FileChoice> choose(QWidget* parent, const FileRequest& request) = 0;
    virtual void beginChoose(QWidget* window, const FileRequest& request,
                             std::function<void(std::optional<FileChoice>)> didEnd) = 0;
};

class ScopedFileChooser {
  public:
    explicit ScopedFileChooser(FileChooser& c);
    ~ScopedFileChooser();
    ScopedFileChooser(const ScopedFileChooser&) = delete;
    ScopedFileChooser& operator=(const ScopedFileChooser&) = delete;

  private:
    FileChooser* previous_;
};

// QFileDialog, run through the shared modal sessions (Prompter.h), so modal depth and quit
// apply to it as to any modal window. A save adds the selected filter's first suffix to a
// name typed without one.
class QtFileChooser final : public FileChooser {
  public:
    std::optional<FileChoice> choose(QWidget* parent, const FileRequest& request) override;
    void beginChoose(QWidget* window, const FileRequest& request,
                     std::function<void(std::optional<FileChoice>)> didEnd) override;
};

// Answers queued in order; every request is recorded as "<save|open>: <title> [<name>]".
// A request without an answer fails (the handler, else the console) and is cancelled.
class ScriptedFileChooser : public FileChooser {
  public:
    using Failure = std::function<void(const QString& reason)>;
    explicit ScriptedFileChooser(Failure onFailure = {});

    // The next request gets `choice`; nullopt: the user cancels.
    void answer(std::optional<FileChoice> choice);
    QStringList requests() const { return requests_; }
    QList<FileRequest> requestDetails() const { return details_; }
    QStringList failures() const { return failures_; }
    int unused() const { return static_cast<int>(answers_.size()); }

    std::optional<FileChoice> choose(QWidget* parent, const FileRequest& request) override;
    void beginChoose(QWidget* window, const FileRequest& request,
                     std::function<void(std::optional<FileChoice>)> didEnd) override;

  private:
    std::optional<FileChoice> take(const FileRequest& request);
    Failure onFailure_;
    std::deque<std::optional<FileChoice>> answers_;
    QStringList requests_;
    QList<FileRequest> details_;
    QStringList failures_;
};

}  // namespace lumora::ui
