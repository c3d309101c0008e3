#pragma once
// The offscreen tour's steps for the account login and sign-on, the tray badge of an account
// message, the update check, the data-card window and the statistics pop-over (rows of
// LMTour::steps()). They drive the running client on the simulated operator and card.
#include "LumoraClient/LMTour.h"

LMTour::Result lmTourAccountLogin(LMTour& t);
LMTour::Result lmTourSignOn(LMTour& t);
LMTour::Result lmTourMessageBadge(LMTour& t);
LMTour::Result lmTourUpdate(LMTour& t);
LMTour::Result lmTourDataCard(LMTour& t);
LMTour::Result lmTourStatistics(LMTour& t);
