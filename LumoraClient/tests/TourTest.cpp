// `make run` without a display: scripts/run-demo starts the simulated peers and the staged
// client, which tours itself offscreen. The run must end with 0, leave a screenshot per step
// that shows something, and no PIN, PUK or password in its output or its run folder. A second,
// short run starts with the card already in its slot.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Distinct colours of a picture, counted up to `limit`.
int colours(const QImage& image, int limit = 16) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= limit)
                return limit;
        }
    return static_cast<int>(seen.size());
}

struct DemoRun {
    QString output;
    QString folder;
    QStringList shots;
};

// scripts/run-demo without a display, with `mode` ("" for `make run`'s own), to its end.
DemoRun runDemo(const QString& mode) {
    DemoRun r;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(q("DISPLAY"));
    env.remove(q("WAYLAND_DISPLAY"));
    env.remove(q("LUMORA_APP_DIR"));
    env.remove(q("LUMORA_SIMULATION"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(q(LUMORA_SOURCE_TREE));
    QStringList args{q(LUMORA_BUILD_TREE)};
    if (!mode.isEmpty())
        args << mode;
    run.start(q(LUMORA_SOURCE_TREE "/scripts/run-demo"), args);
    EXPECT_TRUE(run.waitForStarted());
    EXPECT_TRUE(run.waitForFinished(480000)) << "the tour did not end";
    r.output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << r.output.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(q("FAILED"))) << r.output.toStdString();
    const auto folder = QRegularExpression(q("run folder (\\S+)")).match(r.output);
    EXPECT_TRUE(folder.hasMatch()) << r.output.toStdString();
    r.folder = folder.captured(1);
    if (!r.folder.isEmpty())
        r.shots =
            QDir(r.folder + q("/screenshots")).entryList({q("*.png")}, QDir::Files, QDir::Name);
    return r;
}

// Each screenshot shows a window (not one flat colour).
void expectPictures(const DemoRun& r) {
    for (const QString& name : r.shots) {
        const QImage image(r.folder + q("/screenshots/") + name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GE(colours(image), 8) << name.toStdString() << " is blank";
    }
}

// No secret of the run anywhere: the card's PIN and PUK as a command carries them, the dial
// password, the operator account's password, the PPPoE password typed into the preferences and
// the sign-on address with its tokens. (The PUK's digits alone also occur in the tour's phone
// number.)
void expectNoSecret(const DemoRun& r) {
    const QStringList secrets{q("Lm3g-2013"),    q("\"1234\""),          q("=1234"),
                              q("\"12345678\""), q("=12345678"),         q("demo-pass1"),
                              q("tour-pppoe-7"), q("Set742Cookie.aspx?")};
    for (const QString& s : secrets)
        EXPECT_FALSE(r.output.contains(s)) << s.toStdString() << " in the output";
    QDirIterator files(r.folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(q(".png")) || path.endsWith(q("ClientSettings.plist")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const QString& s : secrets)
            EXPECT_FALSE(bytes.contains(s.toUtf8()))
                << s.toStdString() << " in " << path.toStdString();
    }
}

// The run folder and the logs in it (SMS senders, the peers' records) are the user's alone.
void expectPrivateRunFolder(const DemoRun& r) {
    const auto mode = [](const QString& path) {
        return QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    };
    EXPECT_EQ(mode(r.folder), QFile::Permissions()) << r.folder.toStdString();
    for (const char* log : {"client.log", "sim-card.log", "lrnetd.log", "sim-operator.log"}) {
        const QString path = r.folder + q("/") + q(log);
        EXPECT_TRUE(QFile::exists(path)) << log;
        EXPECT_EQ(mode(path), QFile::Permissions()) << log;
    }
}

TEST(Tour, RunsOffscreenOnSimulatedPeersAndLeavesNoSecret) {
    const DemoRun r = runDemo(QString());
    ASSERT_FALSE(r.folder.isEmpty());
    EXPECT_GE(r.shots.size(), 5) << r.shots.join(q(", ")).toStdString();
    expectPictures(r);
    // The card plugged while the client runs, 3G and PPPoE (through the dial daemon) up and
    // down again, and the windows on the way.
    for (const char* step :
         {"connect-view", "pin-dialog", "connecting", "account-window", "login-window", "logged-in",
          "update-found", "data-card", "message-manager-card", "message-manager-package",
          "application-view", "disconnected", "pppoe-connecting", "pppoe-application-view"})
        EXPECT_FALSE(r.shots.filter(q(step)).isEmpty()) << step;
    EXPECT_EQ(r.shots.filter(q("disconnected")).size(), 2);
    expectNoSecret(r);
    expectPrivateRunFolder(r);
}

TEST(Tour, ACardInItsSlotAtStartUpIsAskedForItsPin) {
    const DemoRun r = runDemo(q("--tour-card-at-start"));
    ASSERT_FALSE(r.folder.isEmpty());
    expectPictures(r);
    for (const char* step : {"connect-view", "pin-dialog", "card-at-start"})
        EXPECT_FALSE(r.shots.filter(q(step)).isEmpty()) << step;
    expectNoSecret(r);
}

}  // namespace
