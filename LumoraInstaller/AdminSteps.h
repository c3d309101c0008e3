#pragma once
// The installer's administrator steps. A step runs in stages, one script each after the first:
// 1. CheckFiles: the installer's own files that the step hands to root may be changed by nobody
//    but the user and root; otherwise nothing runs (StepOutcome::Unsafe);
// 2. StopClients: "kill.sh <client>" stops the user's clients, also those started since the
//    installer opened;
// 3. Privileged, through sudo with the password:
//    - install (also the reinstall): "installExpect.sh <unit template> <unit destination>
//      <payload> <client> <daemon> <run folder>", the template and the payload as canonical
//      paths (the script reads through no link); done when the unit, the client's program and
//      the daemon's folder are there (StepResult::groupAdded when the user was added to the
//      dialling group);
//    - uninstall: "unistallExpect.sh <unit destination> <client> <daemon> <run folder>"; done
//      when all three are gone;
// 4. ForgetSudo: "killSudoExpect.sh <sudo>" drops sudo's cached credentials.
// A privileged run that timed out counts as still running while the steps' lock
// (InstallerPaths::lockFile, which only root can open) is held.
//
// Main thread only. `done` runs once, after start() has returned, unless this object is
// destroyed first: then the end is dropped (what runs as root goes on to its own end).
#include <QObject>
#include <QString>
#include <functional>

#include "LumoraInstaller/InstallerPaths.h"
#include "LumoraInstaller/Scripts.h"

namespace lumora::installer {

class AdminSteps final : public QObject {
  public:
    enum class Operation { Install, Uninstall };
    enum class Stage { Idle, CheckFiles, StopClients, Privileged, ForgetSudo };
    using Done = std::function<void(const StepResult&)>;

    // `paths` and `runner` outlive this object.
    AdminSteps(const InstallerPaths& paths, const ScriptRunner& runner, QObject* parent = nullptr);
    ~AdminSteps() override;

    // Starts `op`; false (and nothing starts) while a step runs.
    bool start(Operation op, const QString& password, Done done);
    Stage stage() const { return stage_; }
    bool running() const { return stage_ != Stage::Idle; }

  private:
    void stopClients();
    void privileged();
    void forgetSudo(const StepResult& result);
    void finish(const StepResult& result);

    const InstallerPaths& paths_;
    const ScriptRunner& runner_;
    Stage stage_ = Stage::Idle;
    Operation op_ = Operation::Install;
    QString password_;
    Done done_;
};

const char* toString(AdminSteps::Stage s);

// The first of the installer's files that `op` hands to root (its resources folder, the
// scripts of the step, the settings; for an install the unit template and everything in the
// payload's two trees), or of the folders above the resources and the payload, that someone
// other than the user and root may change: owned by another user, writable by others (but for
// a folder with the sticky bit owned by root, such as /tmp, above them), writable by a group
// other than root's and the user's own, or writable by a group through an ACL; empty when there
// is none. Root checks the same again for itself before it runs anything (rootEntry.sh); this
// lets the installer say so before it asks sudo.
QString unsafeInstallerFile(const InstallerPaths& paths, AdminSteps::Operation op);

// Whether an administrator step holds the lock now.
bool adminStepRunning(const InstallerPaths& paths);

}  // namespace lumora::installer
