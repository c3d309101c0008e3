#pragma once
// The offscreen tour of `make run`: a table of steps that drive the running client on the
// simulated peers as a user would, with a screenshot per step in <run folder>/screenshots.
// Every step acts through the controls a user sees (lumora::ui::UserDriver: buttons, menu items
// through their menus, toolbar items, fields, the tray icon; alerts answered by their buttons);
// what the world does (the card plugged or pulled, an SMS arriving, the operator's link) goes
// through the simulated peers. A control that is missing, hidden, disabled or behind a modal
// window fails the step with that reason.
//
// Each step returns Done, NotBuilt (a piece it needs is not in the tree yet: "not built yet"
// is printed and the tour goes on) or Failed with the reason (the tour stops and the client
// exits 1 naming the step). Waits are nested event loops bounded in real time: the tour
// watches a real run, it does not test timings.
//
// To add a step, add a row to the table in LMTour.cpp where it belongs.
//
// Runs only under the simulation switch (the run folder), on the main thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class LumoraClientAppDelegate;
class QWidget;
namespace lumora::ui {
class ScriptedPrompter;
class ScriptedUrlOpener;
class UserDriver;
}  // namespace lumora::ui

class LMTour {
  public:
    enum class Outcome { Done, NotBuilt, Failed };
    struct Result {
        Outcome outcome = Outcome::Done;
        QString why;
        static Result done() { return {}; }
        static Result notBuilt(QString why) { return {Outcome::NotBuilt, std::move(why)}; }
        static Result failed(QString why) { return {Outcome::Failed, std::move(why)}; }
    };
    struct Step {
        QString name;
        std::function<Result(LMTour&)> run;
    };

    // The tour's steps, in order.
    static std::vector<Step> steps();
    // The short tour of a run whose card is in its slot when the client starts: the PIN
    // check at start-up. Call expectCardAtStart() before the client finishes launching.
    static std::vector<Step> cardAtStartSteps();

    // Installs its scripted prompter for its lifetime.
    LMTour(LumoraClientAppDelegate& delegate, QString runFolder);
    ~LMTour();

    // Runs the steps; 0 when none failed, else 1.
    int run(const std::vector<Step>& steps = LMTour::steps());
    // Types the PIN into the PIN dialog that start-up will ask for.
    void expectCardAtStart();

    // ---- For the steps
    LumoraClientAppDelegate& delegate() { return delegate_; }
    lumora::ui::ScriptedPrompter& prompter() { return *prompter_; }
    lumora::ui::UserDriver& user() { return *user_; }
    // The addresses the client asked the browser to open.
    lumora::ui::ScriptedUrlOpener& opener() { return *opener_; }
    QWidget* mainWindow() const;
    // The reasons of the presses the user could not make in the current step.
    QStringList refused() const { return refused_; }
    QString runFolder() const { return runFolder_; }
    // Runs the main loop until `pred` holds; false after `seconds` of real time.
    bool waitFor(const std::function<bool()>& pred, int seconds = 60);
    // Runs the main loop for a moment (painting, hand-overs).
    void settle(int milliseconds = 200);
    // Saves <run>/screenshots/<NN>-<name>.png; false when it could not be written.
    bool shot(QWidget* window, const QString& name);
    // A line to the simulated card's control channel ("plug", "unplug", "sms <from> <text>").
    bool cardControl(const QString& line);
    void say(const QString& line) const;
    // Whether the network monitor has reported anything since the tour began.
    bool monitorReported() const;
    // Whether a card has been announced as arrived since the tour began.
    bool cardArrived() const;
    // Set by the 3G step's driver of the registration's success window.
    bool registrationSaved = false;
    // The page the browser got from the account login step's sign-on, and what it read there.
    QString signOnPage;
    QString signOnPageText;

  private:
    struct Watch;
    LumoraClientAppDelegate& delegate_;
    QString runFolder_;
    std::unique_ptr<lumora::ui::ScriptedPrompter> prompter_;
    std::unique_ptr<lumora::ui::UserDriver> user_;
    std::unique_ptr<lumora::ui::ScriptedUrlOpener> opener_;
    QStringList refused_;
    std::unique_ptr<Watch> watch_;
    int shots_ = 0;
    QString step_;
};
