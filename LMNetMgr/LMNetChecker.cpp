#include "LMNetMgr/LMNetChecker.h"

LMNetChecker& LMNetChecker::Instance() {
    static LMNetChecker* checker = new LMNetChecker;  // lives until the process ends
    return *checker;
}

bool LMNetChecker::startCheck() {
    checking_.store(true);
    return true;
}

void LMNetChecker::stopCheck() {
    checking_.store(false);
}
