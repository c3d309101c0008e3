#pragma once
// The seam for opening addresses and files with the user's programs (the platform's
// "workspace"). Code under test asks UrlOpener::current(): the desktop opener in the client,
// a ScriptedUrlOpener in tests and simulated runs.
//
// Only three kinds are opened: http and https addresses (in the browser) and existing local
// files (a file URL or an absolute path, with the file's program). Anything else (other
// schemes, relative or missing files, addresses without a host) is refused before anything
// runs. The address reaches the opening program as one argument of an argument vector, never
// inside a shell command.
//
// An address is visible to other users of the machine while the opener runs (its arguments);
// an address that carries a secret must not be passed here as it is.
//
// Whether the address could be opened is known in two steps: open() answers whether an opener
// was started, and the opener program may still report later that it found nothing to open the
// address with (xdg-open without a browser exits 3). openOrTell() gathers both for a caller that
// tells the user.
//
// Main thread or any thread: open() neither blocks nor touches widgets.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>

class QObject;
class QWidget;

namespace lumora::ui {

class UrlOpener {
  public:
    // Why an address could not be opened (English, for the console).
    using Failed = std::function<void(const QString& why)>;

    virtual ~UrlOpener();
    static UrlOpener& current();
    // nullptr: the desktop opener again. The caller keeps `opener` alive until it is replaced.
    static void install(UrlOpener* opener);

    // The URL as it will be opened: http(s) as given, a local file as a file URL of its
    // absolute path; an invalid URL (and `why`) when it is refused.
    static QUrl normalized(const QUrl& url, QString* why = nullptr);
    // A text typed or stored as an address or a path.
    static QUrl fromText(const QString& text);

    // True when the opener was started for an allowed URL.
    bool open(const QUrl& url) { return start(url, {}); }
    bool open(const QString& text) { return open(fromText(text)); }
    // Opens `url`; when it cannot be opened (refused, no opener could be started, or the opener
    // reports soon after that it found no program for it), `failed` runs once on the main
    // thread while `context` lives. Answers what open() answers.
    bool openOrTell(const QUrl& url, const QObject* context, Failed failed);

  protected:
    // Starts the opener for `url`; true when it was started. `lateFailure` (may be empty) is
    // called at most once, on any thread, when the started opener reports that it could not
    // open the address.
    virtual bool start(const QUrl& url, Failed lateFailure) = 0;
};

// Tells the user that an address could not be opened and gives it to copy: a window (object
// name "addressToCopy") with `message`, the address selected in a read-only field
// ("addressField"), and the buttons 复制 ("copyButton", to the clipboard) and 确定
// ("okButton"). Not modal; it deletes itself when closed, or at the quit (Windows.h). Main
// thread.
QWidget* showAddressToCopy(const QString& message, const QUrl& address);

class ScopedUrlOpener {
  public:
    explicit ScopedUrlOpener(UrlOpener& o);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

  private:
    UrlOpener* previous_;
};

// Starts the desktop's opener (`xdg-open` from PATH, or another program given) in a session
// of its own with the URL as its one argument; without such a program, Qt's desktop services.
// The opener's exit is watched from the main loop (no thread): a failure within
// kReportSeconds of the start is a late failure (xdg-open's own checks take a moment; a
// browser it runs in the foreground may end much later, whatever its status). An opener
// still running when the client ends is left running.
class DesktopUrlOpener final : public UrlOpener {
  public:
    static constexpr int kReportSeconds = 10;
    explicit DesktopUrlOpener(QString program = QStringLiteral("xdg-open"));

  protected:
    bool start(const QUrl& url, Failed lateFailure) override;

  private:
    QString program_;
};

// Records each allowed URL (opened()) and each refused one (refused()) and answers `result`
// for the allowed ones; with a late failure set, each allowed URL is then reported failed
// with it, as an opener that found no browser.
class ScriptedUrlOpener final : public UrlOpener {
  public:
    void setResult(bool result);
    void setLateFailure(const QString& why);
    QList<QUrl> opened() const;
    QStringList refused() const;

  protected:
    bool start(const QUrl& url, Failed lateFailure) override;

  private:
    mutable std::mutex m_;
    bool result_ = true;
    QString lateFailure_;
    QList<QUrl> opened_;
    QStringList refused_;
};

}  // namespace lumora::ui
