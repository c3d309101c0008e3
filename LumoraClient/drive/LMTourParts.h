#pragma once
// The offscreen tour's steps for the account login and sign-on, the tray badge of an account
// message, the update check, the data-card window, the statistics pop-over and the operator's
// record of the marketing poll and the platform report (rows of LMTour::steps()). They drive the
// running client on the simulated operator and card.
#include "LumoraClient/drive/LMTour.h"

LMTour::Result lmTourAccountLogin(LMTour& t);
LMTour::Result lmTourSignOn(LMTour& t);
LMTour::Result lmTourMessageBadge(LMTour& t);
LMTour::Result lmTourUpdate(LMTour& t);
LMTour::Result lmTourDataCard(LMTour& t);
LMTour::Result lmTourStatistics(LMTour& t);
// While the client is on line: waits for the first marketing poll (20 s after coming on line)
// and the platform report that follows it in the run's operator record.
LMTour::Result lmTourOperatorReports(LMTour& t);
