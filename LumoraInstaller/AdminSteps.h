#pragma once
// The installer's administrator steps, each one run of a script through sudo, judged on the
// script's status, its failure marker and what it must leave behind:
// - install: "installExpect.sh <unit> <unit destination> <payload> <client> <daemon>" (also the
//   reinstall: the trees are replaced whole, so nothing is removed before the step succeeds);
//   done when the unit, the client's program and the daemon's folder are there;
// - uninstall: "unistallExpect.sh <unit destination> <client> <daemon>"; done when all three
//   are gone.
// After each step sudo's cached credentials are dropped ("killSudoExpect.sh").
//
// Main thread only; each call waits (ScriptRunner) and returns the outcome.
#include <QString>

#include "LumoraInstaller/InstallerPaths.h"
#include "LumoraInstaller/Scripts.h"

namespace lumora::installer {

class AdminSteps {
  public:
    AdminSteps(const InstallerPaths& paths, const ScriptRunner& runner);

    StepResult install(const QString& password) const;
    StepResult uninstall(const QString& password) const;

  private:
    void forgetSudo() const;

    const InstallerPaths& paths_;
    const ScriptRunner& runner_;
};

}  // namespace lumora::installer
