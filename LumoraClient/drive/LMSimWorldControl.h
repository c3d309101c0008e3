#pragma once
// The simulated world's controls, as the tour and the randomised run use them from outside the
// client: the simulated card's control pipe and the simulated operator's link state.
#include <QString>

// Writes one line ("plug", "unplug", "sms <from> <text>") to "<run folder>/card.ctl". Does not
// block: false when no card program is listening.
bool lmWriteCardControl(const QString& runFolder, const QString& line);

// Sets the link state ("online", "offline", "portal") the operator's probe sites answer by,
// through the probe site `probeSite`; true when the operator took it.
bool lmSetSimulatedLink(const QString& probeSite, const QString& state);
