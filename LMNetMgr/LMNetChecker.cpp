#include "LMNetMgr/LMNetChecker.h"

LMNetChecker& LMNetChecker::Instance() {
    static LMNetChecker* checker = new LMNetChecker;  // lives until the process ends
    return *checker;
}

void LMNetChecker::startCheck() {
    checking_.store(true);
}

void LMNetChecker::stopCheck() {
    checking_.store(false);
}
