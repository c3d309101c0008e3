#pragma once
// The client as a login item of the user's session: an XDG autostart entry
// "LumoraClient.desktop" in the user's autostart folder whose Exec starts the program's
// canonical path (platform/ui/LoginItem.h writes it: atomically, 0600, Exec quoted).
//
// Membership is what the session would start: every entry of the user's folder and of the
// system's folders ($XDG_CONFIG_DIRS, default /etc/xdg, each with "/autostart"), an entry of
// the user's folder shadowing a system entry of the same file name, "Hidden=true" entries
// counting as absent. An entry counts when the first argument of its Exec is the program.
// Deleting removes every user entry that starts the program and shadows every system entry
// that does with a user entry of its file name saying "Hidden=true".
//
// Under the simulation switch the folders lie in the run folder ("autostart" and
// "xdg/autostart"), so a simulated run leaves the user's autostart alone.
//
// Any thread; not re-entrant against itself on the same folders.
#include <QString>
#include <QStringList>

class LMAutoRunOption {
  public:
    struct Environment {
        QString userFolder;         // where our entry is written
        QStringList systemFolders;  // earlier folders take precedence
        QString program;            // the program's canonical path
    };
    // The process's folders and program (see above).
    static Environment environment();

    static bool isAppInLoginItem() { return isAppInLoginItem(environment()); }
    static void addAppAsLoginItem() { addAppAsLoginItem(environment()); }
    static void deleteAppFromLoginItem() { deleteAppFromLoginItem(environment()); }

    static bool isAppInLoginItem(const Environment& env);
    // Nothing when the program already starts at login; false when the entry cannot be written.
    static bool addAppAsLoginItem(const Environment& env);
    // False when an entry could not be removed or shadowed.
    static bool deleteAppFromLoginItem(const Environment& env);
};
