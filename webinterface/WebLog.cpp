/*
 * Writes each line at Qt's info level behind a fixed tag; noquote() keeps quotation marks off the
 * text.
 */
#include "webinterface/WebLog.h"

#include <QDebug>

namespace lumora::web {
void log(const QString& line) {
    qInfo().noquote() << "[LMWebInterfaceMgr]" << line;
}
}  // namespace lumora::web
