#include "LMPassportPlugin/LMPassportInfo.h"

LMPassportInfo& LMPassportInfo::defaultInfo() {
    static LMPassportInfo* info = new LMPassportInfo;  // lives until the process ends
    return *info;
}
