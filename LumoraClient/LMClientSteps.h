#pragma once
// The client's ordered tables: start-up, shutdown and the operation registry's content.
//
// Each row is one line in LMClientSteps.cpp, in the order it runs. To add a piece of the
// client, add its row where it belongs (a function of your own file is fine: a row takes any
// callable on the delegate); nothing else needs to change. A step that is not built has no
// row at all.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class LMOperation;
class LumoraClientAppDelegate;

struct LMStep {
    QString name;
    std::function<void(LumoraClientAppDelegate&)> run;
};

// One object registered under one or more names.
struct LMOperationRow {
    QStringList names;
    std::function<std::shared_ptr<LMOperation>(LumoraClientAppDelegate&)> make;
};

// The launch handler's steps, in order.
std::vector<LMStep> lmStartSteps();
// The termination handler's steps, in order.
std::vector<LMStep> lmQuitSteps();
// The registry's content, in the order the objects are made and registered.
std::vector<LMOperationRow> lmOperationRows();
