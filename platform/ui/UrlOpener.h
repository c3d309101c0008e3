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
// Main thread or any thread: open() neither blocks nor touches widgets.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>

namespace lumora::ui {

class UrlOpener {
  public:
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
    virtual bool open(const QUrl& url) = 0;
    bool open(const QString& text) { return open(fromText(text)); }
};

class ScopedUrlOpener {
  public:
    explicit ScopedUrlOpener(UrlOpener& o);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

  private:
    UrlOpener* previous_;
};

// Starts the desktop's opener (`xdg-open` from PATH, or another program given) detached with
// the URL as its one argument; without such a program, Qt's desktop services.
class DesktopUrlOpener final : public UrlOpener {
  public:
    explicit DesktopUrlOpener(QString program = QStringLiteral("xdg-open"));
    bool open(const QUrl& url) override;

  private:
    QString program_;
};

// Records each allowed URL (opened()) and each refused one (refused()) and answers `result`
// for the allowed ones.
class ScriptedUrlOpener final : public UrlOpener {
  public:
    void setResult(bool result);
    QList<QUrl> opened() const;
    QStringList refused() const;
    bool open(const QUrl& url) override;
    using UrlOpener::open;

  private:
    mutable std::mutex m_;
    bool result_ = true;
    QList<QUrl> opened_;
    QStringList refused_;
};

}  // namespace lumora::ui
