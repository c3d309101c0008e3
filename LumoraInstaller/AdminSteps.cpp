/*
 * Runs an install or uninstall as a chain of asynchronous script steps: check the files, stop the
 * clients, run the privileged script, then drop sudo's state and report. Each step starts the next
 * from its callback, and a failure before the privileged script goes straight to finish(). The
 * password is kept only from a passed file check until the privileged script has been launched.
 * The free functions decide which files others could change and whether a root step still holds
 * its lock.
 */
#include "LumoraInstaller/AdminSteps.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <string_view>
#include <vector>

#include "platform/foundation/MainThread.h"

namespace lumora::installer {

namespace {

// exists() follows links and is false for a dangling one, so isSymLink() is needed to count that
// as a leftover after an uninstall.
bool present(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// canonicalFilePath() is empty for a missing path; the original is kept so that later steps can
// still name it.
QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// A user private group: named like the user, with nobody else in it.
bool usersOwnGroup(gid_t gid) {
    if (gid != ::getgid())
        return false;
    // One buffer serves both lookups in halves of 8192 bytes, because the user's name in the first
    // half is still needed while the group is read into the second. A failed lookup counts as a
    // shared group, the stricter answer.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* user = nullptr;
    group gr{};
    group* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size() / 2, &user) != 0 || !user)
        return false;
    if (::getgrgid_r(gid, &gr, buffer.data() + buffer.size() / 2, buffer.size() / 2, &found) != 0 ||
        !found)
        return false;
    if (std::string_view(found->gr_name) != user->pw_name)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::string_view(*member) != user->pw_name)
            return false;
    return true;
}

bool hasAcl(const QByteArray& path) {
    return ::lgetxattr(path.constData(), "system.posix_acl_access", nullptr, 0) > 0;
}

// `sticky`: a folder with the sticky bit owned by root (such as /tmp) may be writable by all,
// since nobody but the owner of an entry may rename or remove it there.
bool changeableByOthers(const QString& path, bool sticky = false) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return false;  // missing: the step reports what it misses
    // An owner can change the mode at will, so a foreign owner decides the matter before the mode
    // bits are looked at.
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return true;
    if (S_ISLNK(st.st_mode))
        return false;  // its mode means nothing; the script refuses links anyway
    if ((st.st_mode & S_IWOTH) &&
        !(sticky && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0))
        return true;
    // With an ACL the group bits are its mask: a write right they allow may be anyone's.
    if ((st.st_mode & S_IWGRP) && hasAcl(name))
        return true;
    // Group write is tolerated for root's group and the user's own private group: mode 0664 passes
    // with the latter but not with a group that has other members.
    return (st.st_mode & S_IWGRP) && st.st_gid != 0 && !usersOwnGroup(st.st_gid);
}

// The first folder above `path` (up to "/") that someone other than the user and root may
// change, or empty.
QString changeableAncestor(const QString& path) {
    // Checks parents only, nearest first: /opt/a/b leads to /opt/a, /opt and then "/". The
    // absolute path guarantees that the loop reaches "/".
    QString folder = QFileInfo(path).absoluteFilePath();
    while (folder != QLatin1String("/")) {
        folder = QFileInfo(folder).path();
        if (changeableByOthers(folder, true))
            return folder;
    }
    return {};
}

}  // namespace

const char* toString(AdminSteps::Stage s) {
    switch (s) {
        case AdminSteps::Stage::Idle:
            return "idle";
        case AdminSteps::Stage::CheckFiles:
            return "check files";
        case AdminSteps::Stage::StopClients:
            return "stop clients";
        case AdminSteps::Stage::Privileged:
            return "privileged";
        case AdminSteps::Stage::ForgetSudo:
            return "forget sudo";
    }
    return "?";
}

// Returns the first path that someone else could change, or an empty string when all pass. The
// settings and scripts are checked for both operations; the unit template and the payload trees
// only for an install, which copies from them.
QString unsafeInstallerFile(const InstallerPaths& paths, AdminSteps::Operation op) {
    const bool install = op == AdminSteps::Operation::Install;
    QStringList files = {paths.resources,
                         paths.settings,
                         paths.resource(QStringLiteral("kill.sh")),
                         paths.resource(QStringLiteral("killSudoExpect.sh")),
                         paths.resource(QStringLiteral("adminCommon.sh")),
                         paths.resource(install ? QStringLiteral("installExpect.sh")
                                                : QStringLiteral("unistallExpect.sh"))};
    if (install)
        files << paths.unitTemplate() << paths.payload;
    for (const QString& f : files)
        if (changeableByOthers(f))
            return f;
    // Links are resolved first, so the folders walked are those that really hold the files.
    // privileged() hands the script the payload's path resolved the same way.
    for (const QString& f : {paths.resources, paths.payload})
        if (const QString above = changeableAncestor(canonical(f)); !above.isEmpty())
            return above;
    if (!install)
        return {};
    for (const QString& tree : {QStringLiteral("/LumoraClient"), QStringLiteral("/LRePPPoE")}) {
        const QString top = paths.payload + tree;
        if (changeableByOthers(top))
            return top;
        if (QFileInfo(top).isSymLink())
            continue;
        // Hidden and System bring in dot files, dangling links and special files, which a plain
        // listing would leave out.
        QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (changeableByOthers(f))
                return f;
        }
    }
    return {};
}

bool adminStepRunning(const InstallerPaths& paths) {
    // Only root may open the lock; anyone may look its name up and read the kernel's table of
    // held locks ("<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", device
    // numbers in hex), which is all it takes to see whether it is held.
    struct stat st {};
    if (::stat(QFile::encodeName(paths.lockFile()).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // Builds the key as the kernel prints it: major 8, minor 17 and inode 1234 give "08:11:1234",
    // with hex device numbers padded to two digits and a decimal inode.
    const QByteArray id = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(static_cast<qulonglong>(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's line has "->" after the number; it holds nothing.
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == id)
            return true;
    }
    return false;
}

AdminSteps::AdminSteps(const InstallerPaths& paths, const ScriptRunner& runner, QObject* parent)
    : QObject(parent), paths_(paths), runner_(runner) {}

// Covers destruction while kill.sh is still running, when neither of the later wipes has happened
// yet.
AdminSteps::~AdminSteps() {
    password_.fill(QLatin1Char('\0'));
}

// False means an operation is already under way and this done is dropped. True means the request
// was accepted, even if the file check fails; that verdict arrives through done as Unsafe, before
// any password is stored.
bool AdminSteps::start(Operation op, const QString& password, Done done) {
    if (running())
        return false;
    op_ = op;
    done_ = std::move(done);
    stage_ = Stage::CheckFiles;
    const QString unsafe = unsafeInstallerFile(paths_, op);
    if (!unsafe.isEmpty()) {
        runOnMain(this, [this, unsafe] { finish({StepOutcome::Unsafe, unsafe}); });
        return true;
    }
    password_ = password;
    stopClients();
    return true;
}

void AdminSteps::stopClients() {
    stage_ = Stage::StopClients;
    runner_.doShellScript(
        this, QStringLiteral("kill.sh"), {paths_.clientFolder()}, [this](const ScriptRun& run) {
            // Going on takes a normal exit, code 0 and no marker in the output. Otherwise the
            // password is wiped and forgetSudo() is skipped, since the privileged script has not
            // run.
            if (run.end == ScriptRun::End::Exited && run.exitCode == 0 && !run.hasMarker()) {
                privileged();
                return;
            }
            password_.fill(QLatin1Char('\0'));
            password_.clear();
            const QString reason = run.reason();
            finish({StepOutcome::Failed,
                    reason.isEmpty() ? QStringLiteral("无法停止正在运行的Lumora校园。") : reason});
        });
}

void AdminSteps::privileged() {
    stage_ = Stage::Privileged;
    const bool install = op_ == Operation::Install;
    // The scripts take their arguments by position: six for an install, with the sources resolved
    // through canonical(), and four for an uninstall, which has no sources.
    const QStringList arguments = install ? QStringList{canonical(paths_.unitTemplate()),
                                                        paths_.unitPath(),
                                                        canonical(paths_.payload),
                                                        paths_.clientFolder(),
                                                        paths_.daemonFolder(),
                                                        paths_.runFolder()}
                                          : QStringList{paths_.unitPath(), paths_.clientFolder(),
                                                        paths_.daemonFolder(), paths_.runFolder()};
    const QString script =
        install ? QStringLiteral("installExpect.sh") : QStringLiteral("unistallExpect.sh");
    runner_.doExpectScript(this, script, arguments, password_, [this, install](ScriptRun run) {
        // A timeout ends only the waiting; the root step may go on. The lock tells the two apart,
        // and the flag has to be set before judgeStep() sees the run.
        if (run.end == ScriptRun::End::TimedOut && adminStepRunning(paths_))
            run.stillRunning = true;
        // The disk is checked as well as the script's exit: an install must leave the unit file,
        // client and daemon folder, an uninstall none of them. The run folder is not considered.
        const bool postcondition =
            install ? QFileInfo(paths_.unitPath()).isFile() && paths_.clientInstalled() &&
                          QFileInfo(paths_.daemonFolder()).isDir()
                    : !present(paths_.unitPath()) && !present(paths_.clientFolder()) &&
                          !present(paths_.daemonFolder());
        forgetSudo(judgeStep(run, postcondition,
                             install ? QStringLiteral("安装后缺少文件，请重新安装。")
                                     : QStringLiteral("卸载后仍有文件残留，请重新卸载。")));
    });
    // Wiped as soon as the call returns, not in the callback, so doExpectScript must have taken
    // what it needs of the password by then.
    password_.fill(QLatin1Char('\0'));
    password_.clear();
}

// Runs after the privileged script whatever its outcome. The result is already settled, so how
// killSudoExpect.sh ends is ignored.
void AdminSteps::forgetSudo(const StepResult& result) {
    stage_ = Stage::ForgetSudo;
    runner_.doShellScript(this, QStringLiteral("killSudoExpect.sh"), {runner_.sudo()},
                          [this, result](const ScriptRun&) { finish(result); });
}

void AdminSteps::finish(const StepResult& result) {
    stage_ = Stage::Idle;
    // The callback is moved out and the stage reset before the call, so done may start another
    // operation without its new callback being cleared here.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result);
}

}  // namespace lumora::installer
