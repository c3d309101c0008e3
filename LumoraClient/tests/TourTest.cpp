// `make run` without a display: scripts/run-demo starts the simulated peers and the staged
// client, which tours itself offscreen. The run must end with 0, leave a screenshot per step
// that shows something, and no PIN, PUK or password in its output or its run folder.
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

TEST(Tour, RunsOffscreenOnSimulatedPeersAndLeavesNoSecret) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(q("DISPLAY"));
    env.remove(q("WAYLAND_DISPLAY"));
    env.remove(q("LUMORA_APP_DIR"));
    env.remove(q("LUMORA_SIMULATION"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(q(LUMORA_SOURCE_TREE));
    run.start(q(LUMORA_SOURCE_TREE "/scripts/run-demo"), {q(LUMORA_BUILD_TREE)});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(run.waitForFinished(480000)) << "the tour did not end";
    const QString output = QString::fromUtf8(run.readAll());
    SCOPED_TRACE(output.toStdString());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(output.contains(q("FAILED")));

    const auto folder = QRegularExpression(q("run folder (\\S+)")).match(output);
    ASSERT_TRUE(folder.hasMatch());
    const QString runFolder = folder.captured(1);

    // A screenshot per step, each showing a window (not one flat colour).
    const QStringList shots =
        QDir(runFolder + q("/screenshots")).entryList({q("*.png")}, QDir::Files, QDir::Name);
    EXPECT_GE(shots.size(), 5) << shots.join(q(", ")).toStdString();
    for (const QString& name : shots) {
        const QImage image(runFolder + q("/screenshots/") + name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GE(colours(image), 8) << name.toStdString() << " is blank";
    }
    for (const char* step :
         {"connect-view", "pin-dialog", "connecting", "account-window", "login-window", "logged-in",
          "update-found", "data-card", "message-manager-card", "message-manager-package"})
        EXPECT_FALSE(shots.filter(q(step)).isEmpty()) << step;
    // The application view needs the network monitor, the hang-up the connection centre's
    // current connection: a step may report them not built yet, never fail.
    if (!output.contains(q("3G connect: not built yet")))
        EXPECT_FALSE(shots.filter(q("application-view")).isEmpty());
    if (!output.contains(q("disconnect: not built yet")))
        EXPECT_FALSE(shots.filter(q("disconnected")).isEmpty());

    // No secret of the run anywhere: the card's PIN and PUK as a command carries them, the
    // dial password, the operator account's password and the sign-on address with its tokens.
    // (The PUK's digits alone also occur in the tour's phone number.)
    const QStringList secrets{q("Lm3g-2013"),         q("\"1234\""),  q("=1234"),
                              q("\"12345678\""),      q("=12345678"), q("demo-pass1"),
                              q("Set742Cookie.aspx?")};
    for (const QString& s : secrets)
        EXPECT_FALSE(output.contains(s)) << s.toStdString() << " in the output";
    QDirIterator files(runFolder, QDir::Files, QDirIterator::Subdirectories);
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

}  // namespace
