#pragma once
// Runs Debian's python3 (which has the csv, vobject and base64 modules) as an independent
// reader: the script gets the arguments and prints JSON, which comes back parsed.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

namespace lumora::test {

inline QJsonDocument runPython(const QString& script, const QStringList& args = {}) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "python3 did not finish";
        return {};
    }
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    QJsonParseError perr;
    const auto doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &perr);
    EXPECT_EQ(perr.error, QJsonParseError::NoError) << perr.errorString().toStdString();
    return doc;
}

}  // namespace lumora::test
