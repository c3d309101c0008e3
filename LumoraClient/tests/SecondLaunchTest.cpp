// One client per user session, with the staged client started the way a user starts it twice
// (offscreen, simulated backends), and the session's end. The processes share only the
// session's runtime folder; each has data, configuration, cache and run folders of its own, so
// whatever a launch opens shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "platform/testing/Eventually.h"

namespace {

using lumora::test::eventually;

QString q(const char* text) {
    return QString::fromUtf8(text);
}

class Launch {
  public:
    Launch(const QString& session, const QString& own) : own_(own) {
        for (const char* sub : {"data", "config", "cache", "run", "ports"})
            QDir().mkpath(own + q("/") + q(sub));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LUMORA_APP_DIR"})
            env.remove(q(name));
        env.insert(q("QT_QPA_PLATFORM"), q("offscreen"));
        env.insert(q("XDG_RUNTIME_DIR"), session);
        env.insert(q("XDG_DATA_HOME"), own + q("/data"));
        env.insert(q("XDG_CONFIG_HOME"), own + q("/config"));
        env.insert(q("XDG_CACHE_HOME"), own + q("/cache"));
        env.insert(q("LUMORA_SIMULATION"), own + q("/run"));
        env.insert(q("LUMORA_SERIAL_PORT_DIR"), own + q("/ports"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(q(LUMORA_BUILD_TREE "/stage/LumoraClient/bin/LumoraClient"), {});
        EXPECT_TRUE(process_.waitForStarted());
    }
    ~Launch() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() { return process_; }
    // The files this launch has made in its own folders.
    QStringList files() const {
        QStringList out;
        QDirIterator it(own_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }
    bool logged() const { return files().filter(q("Lumora.log")).size() == 1; }
    // Ends as a second launch does; its exit code.
    int end() {
        EXPECT_TRUE(process_.waitForFinished(60000)) << "the launch did not end";
        output_ = QString::fromUtf8(process_.readAll());
        return process_.exitCode();
    }
    const QString& output() const { return output_; }

  private:
    QString own_;
    QProcess process_;
    QString output_;
};

// A user session of its own: its runtime folder (0700) and the client's socket in it.
struct Session {
    Session() {
        EXPECT_TRUE(tmp.isValid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTemporaryDir tmp;
    const QString runtime = tmp.filePath(q("runtime"));
    const QString socket = runtime + q("/LumoraClient-%1.socket").arg(::getuid());
};

TEST(SecondLaunch, ShowsTheRunningClientAndOpensNothingOfItsOwn) {
    Session s;
    const QTemporaryDir& tmp = s.tmp;
    const QString& session = s.runtime;
    const QString& socket = s.socket;

    auto first = std::make_unique<Launch>(session, tmp.filePath(q("first")));
    ASSERT_TRUE(eventually([&] { return QFile::exists(socket) && first->logged(); }));

    Launch second(session, tmp.filePath(q("second")));
    EXPECT_EQ(second.end(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(q("already running; its window was shown")))
        << second.output().toStdString();
    EXPECT_EQ(second.files(), QStringList{}) << "no card, store, log or setting of its own";
    EXPECT_EQ(first->process().state(), QProcess::Running);

    // The first one killed outright: the next launch is the client (over the socket file left
    // behind), and a launch after it shows it.
    ::kill(static_cast<pid_t>(first->process().processId()), SIGKILL);
    ASSERT_TRUE(first->process().waitForFinished());
    Launch third(session, tmp.filePath(q("third")));
    ASSERT_TRUE(eventually([&] { return third.logged(); }));
    Launch fourth(session, tmp.filePath(q("fourth")));
    EXPECT_EQ(fourth.end(), 0) << fourth.output().toStdString();
    EXPECT_EQ(fourth.files(), QStringList{});

    ::kill(static_cast<pid_t>(third.process().processId()), SIGTERM);
    EXPECT_EQ(third.end(), 0) << third.output().toStdString();
    EXPECT_FALSE(QFile::exists(socket));
}

// The end of the session reaches the client as a signal (the session's manager sends SIGTERM,
// a closed terminal SIGHUP, Ctrl+C SIGINT): each is the quit path, which ends the client with 0
// and lets go of the session's socket.
TEST(SessionEnd, EachSignalIsTheQuit) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(sig));
        Session s;
        Launch client(s.runtime, s.tmp.filePath(q("client")));
        ASSERT_TRUE(eventually([&] { return QFile::exists(s.socket) && client.logged(); }));
        ::kill(static_cast<pid_t>(client.process().processId()), sig);
        EXPECT_EQ(client.end(), 0) << client.output().toStdString();
        EXPECT_EQ(client.process().exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFile::exists(s.socket));
    }
}

}  // namespace
