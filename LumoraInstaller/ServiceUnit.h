#pragma once
// The dial daemon's systemd unit, made from the installer's template for the installed daemon.
// The template is never changed: the unit is written into a private temporary folder, from
// which the administrator step installs it.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace lumora::installer {

// The program of a systemd command line standing for the absolute path `program` as it is: in
// double quotes, "%" written "%%" (systemd expands specifiers there, but not variables). Empty
// for a path systemd refuses as a program: one with a quote, a backslash or a control
// character, or a relative one.
QString quoteUnitProgram(const QString& program);

// The template with the program of its "ExecStart=" line in [Service] replaced by `program`
// (the line's arguments kept). nullopt (and `error`) when the template has no such line or the
// program cannot be written into a unit.
std::optional<QByteArray> makeServiceUnit(const QByteArray& templ, const QString& program,
                                          QString* error = nullptr);

// A unit written into a folder of its own (mode 0700), removed with this object.
class GeneratedUnit {
  public:
    // Reads `templatePath`, makes the unit for `program` and writes it as `fileName` into a
    // fresh temporary folder; nullptr (and `error`) when any of that fails.
    static std::unique_ptr<GeneratedUnit> create(const QString& templatePath,
                                                 const QString& program, const QString& fileName,
                                                 QString* error = nullptr);
    QString path() const { return path_; }

  private:
    QTemporaryDir dir_;
    QString path_;
};

}  // namespace lumora::installer
