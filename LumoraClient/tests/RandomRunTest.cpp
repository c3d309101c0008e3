// The randomised whole-client run (`scripts/run-demo <build> --random`) on fixed seeds: the
// client on the simulated peers, driven by a seeded schedule of user and world events, must pass
// its own checks (no main-thread stall, no crash or sanitizer report, nothing left at quit).
//
// The sanitizer build runs four seeds of 30 s, the others one. LUMORA_RANDOM_SEEDS ("7,8,9")
// and LUMORA_RANDOM_SECONDS change both (README, Developer notes).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::vector<quint64> seeds() {
    std::vector<quint64> out;
    for (const QString& s :
         qEnvironmentVariable("LUMORA_RANDOM_SEEDS").split(q(","), Qt::SkipEmptyParts))
        out.push_back(s.trimmed().toULongLong());
    // Between them the sanitizer build's seeds bring ADSL, 3G, 1X and the campus wireless on
    // line, start once with the card in its slot, break every part of the world and quit by
    // SIGTERM (once over the PIN dialog), SIGHUP over an alert and 退出; the other build's seed
    // dials 3G. What a seed does follows the run's schedule: a change there asks for new ones.
    if (out.empty())
        out = kSanitized ? std::vector<quint64>{44203, 44207, 44211, 44220}
                         : std::vector<quint64>{44106};
    return out;
}

QString seconds() {
    const QString given = qEnvironmentVariable("LUMORA_RANDOM_SECONDS");
    return given.isEmpty() ? q("30") : given;
}

class RandomRun : public ::testing::TestWithParam<quint64> {};

TEST_P(RandomRun, PassesOnTheSimulatedPeers) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(q("DISPLAY"));
    env.remove(q("WAYLAND_DISPLAY"));
    env.remove(q("LUMORA_APP_DIR"));
    env.remove(q("LUMORA_SIMULATION"));
    env.insert(q("LUMORA_RANDOM_SEED"), QString::number(GetParam()));
    env.insert(q("LUMORA_RANDOM_SECONDS"), seconds());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(q(LUMORA_SOURCE_TREE));
    run.start(q(LUMORA_SOURCE_TREE "/scripts/run-demo"), {q(LUMORA_BUILD_TREE), q("--random")});
    ASSERT_TRUE(run.waitForStarted());
    const int bound = static_cast<int>(seconds().toDouble() * 1000) + 300000;
    const bool ended = run.waitForFinished(bound);
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    const QString output = QString::fromUtf8(run.readAll());
    const bool passed = ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
                        output.contains(q("random: passed")) && !output.contains(q("FAILED"));
    if (passed)
        return;
    // The run's verdict first (seed, failed step, replay line), then what it printed from the
    // first fault on (stacks, sanitizer reports), or its end; the whole log stays in the run
    // folder.
    const QStringList lines = output.split(q("\n"));
    const QStringList verdict = lines.filter(QRegularExpression(
        q("^random: (seed|FAILED|replay|passed|threads|\\d+ steps|events|on line|"
          "note|  problem)")));
    const QRegularExpression fault(
        q("^random: FAILED|AddressSanitizer|LeakSanitizer|runtime error:|terminate called"));
    qsizetype from = lines.size() > 200 ? lines.size() - 200 : 0;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (fault.match(lines[i]).hasMatch()) {
            from = qMax<qsizetype>(0, i - 40);
            break;
        }
    const auto folder = QRegularExpression(q("run folder (\\S+)")).match(output);
    ADD_FAILURE() << (ended ? "" : "the run did not end\n") << "exit " << run.exitCode() << "\n"
                  << verdict.join(q("\n")).toStdString() << "\n--- from "
                  << folder.captured(1).toStdString() << "/client.log ---\n"
                  << lines.mid(from).join(q("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRun, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<quint64>& info) {
                             return "seed" + std::to_string(info.param);
                         });

}  // namespace
