#pragma once
// Console lines of the web interface framework ("[LMWebInterfaceMgr] ..." on the Qt message
// log). Callers pass addresses through lumora::http::hostAndPath() and never pass a query, a
// body, an account or a token.
#include <QString>

namespace lumora::web {
void log(const QString& line);
}
